/*
 * Builds one row for a failed import. The retry button hands the workspace a captured copy of the
 * failure, and the dismiss button hands over only its id. The row does not react to later changes
 * in the workspace's failure list.
 */
#include "app/gui/FailureRow.h"

#include "app/core/BatchPresentation.h"
#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace tessvane {

using BatchPresentation::text;

FailureRow::FailureRow(BatchViewModel& workspace, const ImportFailure& failure, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
    layout->addWidget(icon);
    auto* name = new QLabel(fileDisplayName(failure.path), this);
    layout->addWidget(name);
    m_message = new QLabel(failure.message, this);
    m_message->setWordWrap(true);
    // The reason is shown in the placeholder colour so it reads as secondary to the file name.
    m_message->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_message, 1);
    m_retry = new QPushButton(text("common.retry"), this);
    // The dismiss button has only an icon, so its tooltip text doubles as its accessible name for
    // screen readers.
    m_dismiss = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QString(), this);
    m_dismiss->setToolTip(text("import.dismissFailureHelp"));
    m_dismiss->setAccessibleName(m_dismiss->toolTip());
    layout->addWidget(m_retry);
    layout->addWidget(m_dismiss);
    // The model replaces its list when it acts on it: the row keeps a copy.
    BatchViewModel* model = &workspace;
    connect(m_retry, &QPushButton::clicked, this, [model, failure] { model->retryImport(failure); });
    const QUuid id = failure.id;
    connect(m_dismiss, &QPushButton::clicked, this, [model, id] { model->dismissImportFailure(id); });
}

}  // namespace tessvane

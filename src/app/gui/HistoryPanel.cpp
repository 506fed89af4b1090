/*
 * Shows the workspace's export history as a scrolling list of rows, rebuilt from scratch each time
 * the workspace emits exportHistoryChanged. Each row shows the source and destination names, a
 * subtitle, a warning when the record is superseded, a reveal button and an undo button. The undo
 * button sends a copy of its record back to the workspace. The clear button empties the whole
 * history through the workspace, and the resulting signal triggers the rebuild.
 */
#include "app/gui/HistoryPanel.h"

#include "app/core/BatchPresentation.h"
#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"
#include "app/gui/FileReveal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessvane {

using BatchPresentation::text;

HistoryPanel::HistoryPanel(BatchViewModel& workspace, QWidget* parent) : QWidget(parent), m_workspace(workspace) {
    auto* layout = new QVBoxLayout(this);
    // The title is the panel's frame's (the window's side dock).
    setMinimumWidth(340);
    auto* header = new QHBoxLayout;
    header->addStretch(1);
    m_clear = new QPushButton(text("common.clearAll"), this);
    m_clear->setToolTip(text("history.clearHelp"));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_workspace.clearExportHistory(); });
    header->addWidget(m_clear);
    layout->addLayout(header);

    m_empty = new QLabel(text("history.empty"), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_empty);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch is always the last item in the layout, keeping the rows packed at the top. The
    // rebuild relies on it being last.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rows);
    layout->addWidget(scroll, 1);

    connect(&m_workspace, &BatchViewModel::exportHistoryChanged, this, &HistoryPanel::rebuild);
    rebuild();
}

void HistoryPanel::rebuild() {
    // Deletes every row widget and its layout item, but stops before the trailing stretch.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const std::vector<ExportRecord>& history = m_workspace.exportHistory();
    // An empty history shows the placeholder text and disables the clear button.
    m_empty->setVisible(history.empty());
    m_clear->setEnabled(!history.empty());
    // Each row is inserted ahead of the stretch, so the rows keep the history's order.
    int position = 0;
    for (const ExportRecord& record : history) {
        auto* row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("historyRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 2, 4, 2);
        // Superseded records get a warning icon and different tooltips, but still offer reveal and
        // undo.
        const bool superseded = m_workspace.isRecordSuperseded(record);
        if (superseded) {
            row->setToolTip(text("history.supersededNothingHelp"));
            auto* warning = new QLabel(row);
            warning->setObjectName(QStringLiteral("supersededMark"));
            warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
            warning->setToolTip(text("history.supersededWarningHelp"));
            rowLayout->addWidget(warning);
        }
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(toQString(record.sourceDisplayName) + QStringLiteral(" → ") +
                                     fileDisplayName(record.destination),
                                 row);
        // Long names wrap rather than push the controls out of sight.
        title->setWordWrap(true);
        // The title shows only the file name, so the tooltip gives the full destination path.
        title->setToolTip(QString::fromStdString(record.destination.string()));
        texts->addWidget(title);
        auto* subtitle = new QLabel(BatchPresentation::historySubtitle(record), row);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        rowLayout->addLayout(texts, 1);

        auto* reveal = new QToolButton(row);
        reveal->setObjectName(QStringLiteral("revealButton"));
        // A theme icon is used when one is available; otherwise the style's standard folder icon
        // is the fallback.
        reveal->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"), style()->standardIcon(QStyle::SP_DirOpenIcon)));
        reveal->setToolTip(text("history.showInFinderHelp"));
        reveal->setAccessibleName(reveal->toolTip());
        reveal->setAutoRaise(true);
        // The path is captured by value because the history vector can be replaced while the
        // button still exists.
        const std::filesystem::path destination = record.destination;
        connect(reveal, &QToolButton::clicked, this, [destination] { revealInFileManager(destination); });
        rowLayout->addWidget(reveal);

        auto* undo = new QToolButton(row);
        undo->setObjectName(QStringLiteral("undoButton"));
        undo->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo"), style()->standardIcon(QStyle::SP_ArrowBack)));
        undo->setToolTip(text(superseded ? "history.supersededUndoHelp" : "history.undoHelp"));
        undo->setAccessibleName(undo->toolTip());
        undo->setAutoRaise(true);
        // A copy: undoing changes the list the record came from.
        connect(undo, &QToolButton::clicked, this, [this, record] { m_workspace.undoExport(record); });
        rowLayout->addWidget(undo);
        m_rowsLayout->insertWidget(position++, row);
    }
}

}  // namespace tessvane

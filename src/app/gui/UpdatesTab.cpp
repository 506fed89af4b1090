/*
 * Builds the updates tab on an UpdateChecker. The checkbox stores the opt-in and the button asks
 * for a check, while every change of the checker's state redraws the tab through refresh. The
 * status text, the busy bar and the download link all come from the current State, so the tab
 * keeps no copy of the result.
 */
#include "app/gui/UpdatesTab.h"

#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/UpdateChecker.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessvane {

using BatchPresentation::text;

UpdatesTab::UpdatesTab(UpdateChecker& checker, QWidget* parent) : QWidget(parent), m_checker(checker) {
    auto* layout = new QVBoxLayout(this);
    m_enable = new QCheckBox(text("settings.updates.enable"), this);
    m_enable->setChecked(UpdateChecker::isEnabled());
    layout->addWidget(m_enable);
    layout->addWidget(captionLabel(text("settings.updates.enableHelp"), this));
    layout->addSpacing(12);

    auto* line = new QHBoxLayout;
    m_checkNow = new QPushButton(text("settings.updates.checkNow"), this);
    line->addWidget(m_checkNow);
    m_busy = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(80);
    m_busy->setTextVisible(false);
    line->addWidget(m_busy);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    line->addWidget(m_status, 1);
    layout->addLayout(line);
    m_download = new QLabel(this);
    // The link opens in the system's browser on click, with no handler in this tab.
    m_download->setOpenExternalLinks(true);
    m_download->setTextFormat(Qt::RichText);
    layout->addWidget(m_download);
    layout->addStretch(1);

    // Turning the check on runs one at once; turning it off only says so.
    connect(m_enable, &QCheckBox::toggled, this, [this](bool enabled) {
        UpdateChecker::setEnabled(enabled);
        if (enabled) m_checker.checkNow();
    });
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_checker.checkNow(); });
    connect(&m_checker, &UpdateChecker::stateChanged, this, &UpdatesTab::refresh);
    refresh();
}

void UpdatesTab::refresh() {
    using Kind = UpdateChecker::State::Kind;
    const UpdateChecker::State& state = m_checker.state();
    // While a check runs, the bar shows and the button is disabled, so a second check cannot be
    // requested from here.
    m_busy->setVisible(state.kind() == Kind::checking);
    m_checkNow->setEnabled(state.kind() != Kind::checking);
    switch (state.kind()) {
    case Kind::idle:
        m_status->clear();
        break;
    case Kind::checking:
        m_status->setText(text("settings.updates.checking"));
        break;
    case Kind::upToDate:
        m_status->setText(text("settings.updates.upToDate"));
        break;
    case Kind::updateAvailable:
        // state.text() fills the message's placeholder both here and in the failed case.
        m_status->setText(text("settings.updates.newVersionFormat", {state.text()}));
        break;
    case Kind::failed:
        m_status->setText(text("settings.updates.checkFailedFormat", {state.text()}));
        break;
    }
    const bool offered = state.kind() == Kind::updateAvailable;
    m_download->setVisible(offered);
    // Both the URL and the label are HTML-escaped before going into the rich-text link. In every
    // other state the label is emptied as well as hidden.
    m_download->setText(offered ? QStringLiteral("<a href=\"%1\">%2</a>")
                                      .arg(state.url().toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                           text("settings.updates.download").toHtmlEscaped())
                                : QString());
}

}  // namespace tessvane

/*
 * Builds the local API settings tab and keeps it in step with the LocalAPIController. The checkbox
 * and the port field write to the controller, and the address label reads the stored port. The
 * status dot and status line follow the controller's running and error signals. The token label
 * shows the stored token, feeds the copy button and is replaced by what regeneration returns.
 */
#include "app/gui/LocalAPITab.h"

#include "app/core/AppSettings.h"
#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/LocalAPIController.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessvane {

namespace {

using BatchPresentation::text;

// How long, in milliseconds, the copy button reads as copied before its label returns.
constexpr int kTokenCopiedMs = 1500;

}  // namespace

LocalAPITab::LocalAPITab(LocalAPIController& controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
    auto* layout = new QVBoxLayout(this);
    m_enable = new QCheckBox(text("settings.api.enable"), this);
    m_enable->setChecked(LocalAPISettings::isEnabled());
    layout->addWidget(m_enable);
    layout->addWidget(captionLabel(text("settings.api.enableHelp"), this));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_port = new QLineEdit(QString::number(LocalAPISettings::port()), this);
    m_port->setFixedWidth(80);
    form->addRow(text("settings.api.port"), m_port);
    m_address = new QLabel(this);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(text("settings.api.baseURL"), m_address);

    auto* statusLine = new QHBoxLayout;
    m_dot = new QLabel(this);
    // At 8 by 8, the 4px radius set in refreshStatus is half the side, so the dot is drawn as a
    // circle.
    m_dot->setFixedSize(8, 8);
    statusLine->addWidget(m_dot);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    statusLine->addWidget(m_status, 1);
    form->addRow(QString(), statusLine);

    m_token = new QLabel(LocalAPISettings::token(), this);
    m_token->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_token->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(text("settings.api.token"), m_token);
    auto* tokenButtons = new QHBoxLayout;
    m_copy = new QPushButton(text("settings.api.copyToken"), this);
    tokenButtons->addWidget(m_copy);
    tokenButtons->addStretch(1);
    form->addRow(QString(), tokenButtons);
    layout->addLayout(form);

    // Apart from the rest: it cuts off every client at once.
    layout->addSpacing(16);
    auto* regenerateLine = new QHBoxLayout;
    m_regenerate = new QPushButton(text("settings.api.regenerateToken"), this);
    regenerateLine->addWidget(m_regenerate);
    regenerateLine->addStretch(1);
    layout->addLayout(regenerateLine);
    layout->addWidget(captionLabel(text("settings.api.regenerateWarning"), this));
    layout->addSpacing(16);
    layout->addWidget(captionLabel(text("settings.api.docsHint"), this));
    layout->addStretch(1);

    // Toggling goes straight to the controller; the status shown then follows from the
    // controller's signals, not from the checkbox.
    connect(m_enable, &QCheckBox::toggled, &m_controller, &LocalAPIController::setEnabled);
    // Applied on editingFinished (Return or focus leaving), not on each keystroke, so partly typed
    // numbers are not sent.
    connect(m_port, &QLineEdit::editingFinished, this, &LocalAPITab::applyPort);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_token->text());
        m_copy->setText(text("settings.api.tokenCopied"));
        // The timer has the tab as its context, so it is dropped if the tab is destroyed first.
        QTimer::singleShot(kTokenCopiedMs, this, [this] { m_copy->setText(text("settings.api.copyToken")); });
    });
    // No confirmation: the old token is refused from the next request.
    connect(m_regenerate, &QPushButton::clicked, this, [this] { m_token->setText(m_controller.regenerateToken()); });
    connect(&m_controller, &LocalAPIController::isRunningChanged, this, &LocalAPITab::refreshStatus);
    connect(&m_controller, &LocalAPIController::lastErrorChanged, this, &LocalAPITab::refreshStatus);
    refreshAddress();
    refreshStatus();
}

void LocalAPITab::applyPort() {
    // A refused port puts the stored one back in the field.
    m_controller.setPort(m_port->text());
    // Rewrites the field from storage whether or not the text was taken: 70000 leaves the old port
    // in place, and an accepted value is shown back as a plain number.
    m_port->setText(QString::number(LocalAPISettings::port()));
    refreshAddress();
}

void LocalAPITab::refreshAddress() {
    m_address->setText(text("settings.api.baseURLFormat", {QString::number(LocalAPISettings::port())}));
}

void LocalAPITab::refreshStatus() {
    const bool running = m_controller.isRunning();
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                             .arg(running ? QStringLiteral("#2e7d32") : QStringLiteral("#c62828")));
    // Running takes precedence: a last error is shown only while the server is stopped.
    if (running) {
        m_status->setText(text("settings.api.statusRunning"));
    } else if (m_controller.lastError()) {
        m_status->setText(text("settings.api.statusErrorFormat", {*m_controller.lastError()}));
    } else {
        m_status->setText(text("settings.api.statusStopped"));
    }
}

}  // namespace tessvane

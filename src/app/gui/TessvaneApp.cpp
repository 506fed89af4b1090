/*
 * Runs the desktop app. The constructor builds the automation service, the workspace, the local
 * API controller, the update checker, the hot folders and the batch window, then wires the
 * window's menu actions. The workspace's worker admission is handed to both the automation and the
 * hot folders, so their work shares it with the window's encodes. shutDown tears these down in a
 * fixed order and does its work once.
 */
#include "app/gui/TessvaneApp.h"

#include "app/core/BatchPresentation.h"
#include "app/core/LanguageManager.h"
#include "app/gui/BatchWindow.h"
#include "app/gui/SettingsWindow.h"

#include <QAction>
#include <QDBusConnection>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>

namespace tessvane {

using BatchPresentation::text;

TessvaneApp::TessvaneApp(BatchViewModel::Options options, QObject* parent) : QObject(parent) {
    QApplication::setQuitOnLastWindowClosed(true);
    m_automation = std::make_unique<AutomationService>();
    // Takes the session-bus name over; a failure is only reported, and the app carries on without
    // automation.
    if (const auto problem = m_automation->exportOn(QDBusConnection::sessionBus(),
                                                    AutomationService::NamePolicy::takeOver)) {
        std::fprintf(stderr, "tessvane: automation not available: %s\n", problem->toUtf8().constData());
    }
    m_workspace = std::make_unique<BatchViewModel>(std::move(options));
    // Possible only now that the workspace exists, since the automation was made before it.
    m_automation->setAdmission(m_workspace->workerAdmission());
    m_localAPI = std::make_unique<LocalAPIController>(*m_workspace);
    // Opt-in: nothing is asked of the network unless the user said so.
    m_updateChecker = std::make_unique<UpdateChecker>();
    if (UpdateChecker::isEnabled()) m_updateChecker->checkNow();
    // Hot-folder conversions take their turn with the window's encodes.
    m_hotFolders = std::make_unique<HotFoldersManager>(HotFoldersManager::Options{m_workspace->workerAdmission(), {}});
    m_window = std::make_unique<BatchWindow>(*m_workspace);
    connect(m_window->settingsAction(), &QAction::triggered, this, &TessvaneApp::showSettings);
    connect(m_window->aboutAction(), &QAction::triggered, this, &TessvaneApp::showAbout);
    connect(m_window->helpAction(), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProductSite))); });
    m_window->show();
}

TessvaneApp::~TessvaneApp() {
    // Harmless after an explicit shutDown: the flag makes the second call return at once.
    shutDown();
}

void TessvaneApp::openFiles(std::vector<std::filesystem::path> paths) {
    if (!paths.empty()) m_workspace->importFiles(std::move(paths));
}

void TessvaneApp::showSettings() {
    // The window deletes itself on close, and the QPointer then reads null, so the next call
    // builds a fresh window; otherwise the open one is brought to the front.
    if (!m_settings) {
        m_settings = new SettingsWindow(LanguageManager::shared(), *m_localAPI, *m_workspace, *m_hotFolders,
                                        *m_updateChecker, m_window.get());
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void TessvaneApp::showAbout() {
    const QString name = QStringLiteral("Tessvane");
    // The '&' mnemonic markers of the menu text are removed for the dialog title.
    QMessageBox::about(m_window.get(), text("menu.aboutFormat", {name}).remove(QLatin1Char('&')),
                       text("about.text", {name, QApplication::applicationVersion()}));
}

void TessvaneApp::shutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // Calls in flight stop before the capacity they share goes.
    m_automation.reset();
    m_localAPI->stop();
    m_hotFolders.reset();
    m_workspace->shutDown();
    m_workspace->persistImportSession();
}

}  // namespace tessvane

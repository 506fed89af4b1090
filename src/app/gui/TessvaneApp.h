#pragma once

#ifndef Q_MOC_RUN
#include "app/core/AutomationService.h"
#include "app/core/BatchViewModel.h"
#include "app/core/HotFoldersManager.h"
#include "app/core/LocalAPIController.h"
#include "app/core/UpdateChecker.h"
#include "app/gui/SettingsWindow.h"
#endif

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <vector>

namespace tessvane {

class BatchWindow;

// The desktop application: one workspace shared by the window, the menus
// and the local API, the update check, the hot folders, and the batch
// window. Made in that order at start, after the automation on the session
// bus has taken its name (from a headless instance, which then ends before
// the workspace reads the saved session); closing the last window quits.
class TessvaneApp : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kProductSite = "https://tessvane.org";

    explicit TessvaneApp(BatchViewModel::Options options = {}, QObject* parent = nullptr);
    ~TessvaneApp() override;

    BatchViewModel& workspace() { return *m_workspace; }
    LocalAPIController& localAPI() { return *m_localAPI; }
    UpdateChecker& updateChecker() { return *m_updateChecker; }
    HotFoldersManager& hotFolders() { return *m_hotFolders; }
    AutomationService& automation() { return *m_automation; }
    BatchWindow& window() { return *m_window; }

    // Files handed over on the command line ("Open with Tessvane").
    void openFiles(std::vector<std::filesystem::path> paths);
    void showSettings();
    SettingsWindow* settingsWindow() const { return m_settings; }
    void showAbout();

    // Before the process ends: automation calls, the API and the hot
    // folders stop, encodes
    // in flight are wound up and the session is saved.
    void shutDown();

private:
    std::unique_ptr<AutomationService> m_automation;
    std::unique_ptr<BatchViewModel> m_workspace;
    std::unique_ptr<LocalAPIController> m_localAPI;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::unique_ptr<HotFoldersManager> m_hotFolders;
    std::unique_ptr<BatchWindow> m_window;
    QPointer<SettingsWindow> m_settings;
    bool m_shutDown = false;
};

}  // namespace tessvane

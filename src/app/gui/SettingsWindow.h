/*
 * Declares the settings window. Its constructor takes the language manager, the local API
 * controller, the workspace, the hot folders manager and the update checker, and its accessors
 * hand out the tab widget and each of its five tabs.
 */
#pragma once

#include <QWidget>

class QTabWidget;

namespace tessvane {

class BatchViewModel;
class HotFoldersManager;
class HotFoldersTab;
class LanguageManager;
class ProfilesTab;
class LanguageTab;
class LocalAPIController;
class LocalAPITab;
class UpdateChecker;
class UpdatesTab;

// The settings window: interface language, local API, export profiles, hot
// folders and updates, one tab each.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(LanguageManager& languages, LocalAPIController& localAPI, BatchViewModel& workspace,
                   HotFoldersManager& hotFolders, UpdateChecker& updateChecker, QWidget* parent = nullptr);

    // The tabs belong to the window through Qt parenting; callers get pointers for reaching their
    // controls, not ownership.
    QTabWidget* tabs() const { return m_tabs; }
    LanguageTab* languageTab() const { return m_language; }
    LocalAPITab* localAPITab() const { return m_localAPI; }
    ProfilesTab* profilesTab() const { return m_profiles; }
    HotFoldersTab* hotFoldersTab() const { return m_hotFolders; }
    UpdatesTab* updatesTab() const { return m_updates; }

private:
    QTabWidget* m_tabs;
    LanguageTab* m_language;
    LocalAPITab* m_localAPI;
    ProfilesTab* m_profiles;
    HotFoldersTab* m_hotFolders;
    UpdatesTab* m_updates;
};

}  // namespace tessvane

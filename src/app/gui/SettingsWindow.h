#pragma once

#include <QWidget>

class QTabWidget;

namespace tessvane {

class LanguageManager;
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
    SettingsWindow(LanguageManager& languages, LocalAPIController& localAPI, UpdateChecker& updateChecker,
                   QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    LanguageTab* languageTab() const { return m_language; }
    LocalAPITab* localAPITab() const { return m_localAPI; }
    UpdatesTab* updatesTab() const { return m_updates; }

private:
    QTabWidget* m_tabs;
    LanguageTab* m_language;
    LocalAPITab* m_localAPI;
    UpdatesTab* m_updates;
};

}  // namespace tessvane

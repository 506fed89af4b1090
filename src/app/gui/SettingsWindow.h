#pragma once

#include <QWidget>

class QTabWidget;

namespace tessvane {

class LanguageManager;
class LanguageTab;
class UpdateChecker;
class UpdatesTab;

// The settings window: interface language, local API, export profiles, hot
// folders and updates, one tab each.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(LanguageManager& languages, UpdateChecker& updateChecker, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    LanguageTab* languageTab() const { return m_language; }
    UpdatesTab* updatesTab() const { return m_updates; }

private:
    QTabWidget* m_tabs;
    LanguageTab* m_language;
    UpdatesTab* m_updates;
};

}  // namespace tessvane

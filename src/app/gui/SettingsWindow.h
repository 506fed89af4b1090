#pragma once

#include <QWidget>

class QTabWidget;

namespace tessvane {

class UpdateChecker;
class UpdatesTab;

// The settings window: interface language, local API, export profiles, hot
// folders and updates, one tab each.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(UpdateChecker& updateChecker, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    UpdatesTab* updatesTab() const { return m_updates; }

private:
    QTabWidget* m_tabs;
    UpdatesTab* m_updates;
};

}  // namespace tessvane

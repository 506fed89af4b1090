#pragma once

#include <QWidget>

class QTabWidget;

namespace tessvane {

// The settings window: interface language, local API, export profiles, hot
// folders and updates, one tab each.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs;
};

}  // namespace tessvane

/*
 * Builds the settings window as a separate top-level window (Qt::Window, even with a parent). It
 * holds five tabs, each made on the services passed in and owned through the tab widget.
 */
#include "app/gui/SettingsWindow.h"

#include "app/core/BatchPresentation.h"
#include "app/core/BatchViewModel.h"
#include "app/gui/HotFoldersTab.h"
#include "app/gui/LanguageTab.h"
#include "app/gui/LocalAPITab.h"
#include "app/gui/ProfilesTab.h"
#include "app/gui/UpdatesTab.h"
#include "common/Localization.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tessvane {

using BatchPresentation::text;

SettingsWindow::SettingsWindow(LanguageManager& languages, LocalAPIController& localAPI, BatchViewModel& workspace,
                               HotFoldersManager& hotFolders, UpdateChecker& updateChecker, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(text("settings.title"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The language tab compares choices with the language now in effect, falling back to a fixed
    // identifier when Localization reports none.
    m_language = new LanguageTab(languages, Localization::language().value_or("fr"), m_tabs);
    m_tabs->addTab(m_language, text("settings.language.title"));
    m_localAPI = new LocalAPITab(localAPI, m_tabs);
    m_tabs->addTab(m_localAPI, text("settings.api.title"));
    m_profiles = new ProfilesTab(workspace, m_tabs);
    m_tabs->addTab(m_profiles, text("settings.profiles.title"));
    // The hot folders tab also receives the workspace's export profiles.
    m_hotFolders = new HotFoldersTab(hotFolders, workspace.exportProfiles(), m_tabs);
    m_tabs->addTab(m_hotFolders, text("settings.hotFolders.title"));
    m_updates = new UpdatesTab(updateChecker, m_tabs);
    m_tabs->addTab(m_updates, text("settings.updates.title"));
    layout->addWidget(m_tabs);
    // Initial size only; the user can resize it.
    resize(640, 460);
}

}  // namespace tessvane

/*
 * Tests the application as a whole. The fixture tests cover the app object's startup, file
 * opening, settings window and quit on closing its last window; list reordering and single-image
 * export through the save dialog; and the updates and language tabs. The fixture switches the
 * interface to French, so the expected texts are French. The two plain tests run the built program
 * as a child process stopped with SIGTERM, and check the files that cmake installs into a
 * temporary prefix.
 */
#include "GuiTestSupport.h"

#include "app/gui/SettingsWindow.h"
#include "app/core/LanguageManager.h"
#include "app/gui/TessvaneApp.h"
#include "app/gui/LanguageTab.h"
#include "app/gui/UpdatesTab.h"
#include "app/core/AppSettings.h"
#include "common/Localization.h"
#include "storage/ImportedImageSnapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenuBar>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tessvane {
namespace {

using namespace std::chrono_literals;

class TessvaneAppTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Localization::setLanguage("fr");
    }
};

TEST_F(TessvaneAppTest, StartsWithItsWindowOpensFilesAndSettingsAndQuitsWithItsLastWindow) {
    TessvaneApp app(options());
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_FALSE(app.localAPI().isRunning());  // off unless the settings turn it on
    EXPECT_EQ(app.hotFolders().watcherCount(), 0u);

    // Files given to openFiles become rows asynchronously, hence the wait for two rows.
    app.openFiles({copySample("icon.png", "given.png"), copySample("landscape.jpg", "other.jpg")});
    ASSERT_TRUE(test::spinUntil([&] { return app.window().rows().size() == 2; }));

    app.window().settingsAction()->trigger();
    SettingsWindow* settings = app.settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    QStringList titles;
    // Tab titles are collected by index, so the comparison also checks the order of the tabs.
    for (int index = 0; index < settings->tabs()->count(); ++index) titles << settings->tabs()->tabText(index);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Langue"), QStringLiteral("API locale"),
                                   QStringLiteral("Profils d'export"), QStringLiteral("Dossiers surveillés"),
                                   QStringLiteral("Mises à jour")}));
    settings->close();

    // Closing the window ends the event loop (a time-out ends it with 1).
    QTimer::singleShot(50, &app.window(), [&] { app.window().close(); });
    // The guard ends the loop with 1 after 20 seconds, so a close that fails to quit fails the
    // test instead of hanging it; exec() returning 0 shows that closing the window ended the loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(20s);
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(TessvaneAppTest, ReorderingTheListMovesTheImagesAndOneImageExportsThroughItsSaveDialog) {
    openWindow(options());
    ASSERT_TRUE(dropPaths({copySample("icon.png", "a.png"), copySample("icon.png", "b.png"),
                           copySample("icon.png", "c.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 3; }));
    ASSERT_TRUE(settle(model()));

    // What the list does when a row is dragged below the others.
    window().imageList()->model()->moveRows(QModelIndex(), 0, 1, QModelIndex(), 3);
    // Moving row 0 to before position 3 puts it last, so a, b, c becomes b, c, a. The model's
    // order follows the view asynchronously, and the saved import session follows as well.
    ASSERT_TRUE(test::spinUntil([&] { return model().images()[0]->source().filename() == "b.png"; }));
    EXPECT_EQ(model().images()[2]->source().filename().string(), "a.png");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.png", "c.png", "a.png"}));
    const auto session = loadImportSession();
    ASSERT_EQ(session.size(), 3u);
    EXPECT_EQ(session[2].source.filename().string(), "a.png");

    // The save dialog suggests the first row's stem with a jpg extension, b.jpg. The test then
    // picks another path and accepts, and the export must appear as one history entry.
    window().rows()[0]->promptExport();
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1), QStringLiteral("b.jpg"));
    dialog->setDirectory(QString::fromStdString(m_dir.path().string()));
    dialog->selectFile(QString::fromStdString((m_dir / "chosen.jpg").string()));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(test::spinUntil([&] { return std::filesystem::exists(m_dir / "chosen.jpg"); }));
    EXPECT_EQ(model().exportHistory().size(), 1u);
}

TEST_F(TessvaneAppTest, TheUpdatesTabTurnsTheCheckOnChecksAndOffersOnlyANewerVersion) {
    // A local manifest server announces 2.0 while the checker is told the running version is 1.4.
    test::ManifestServer server(QByteArray(R"({"version":"2.0","url":"https://tessvane.org/download"})"));
    UpdateChecker checker(server.url(), QStringLiteral("1.4"), 10s);
    LanguageManager languages(std::string("fr"));
    BatchViewModel workspace(options());
    LocalAPIController localAPI(workspace);
    HotFoldersManager hotFolders;
    // The settings window is built from separate parts instead of through the app object, so each
    // window can be given its own checker.
    SettingsWindow settings(languages, localAPI, workspace, hotFolders, checker);
    settings.show();
    UpdatesTab* tab = settings.updatesTab();
    settings.tabs()->setCurrentWidget(tab);
    EXPECT_FALSE(tab->enableBox()->isChecked());
    EXPECT_TRUE(tab->statusLabel()->text().isEmpty());

    tab->enableBox()->click();  // on: stored, and one check at once
    EXPECT_TRUE(UpdateChecker::isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return checker.state().kind() == UpdateChecker::State::Kind::updateAvailable; }));
    EXPECT_EQ(tab->statusLabel()->text(), QStringLiteral("La version 2.0 est disponible."));
    EXPECT_TRUE(tab->downloadLink()->isVisible());
    EXPECT_TRUE(tab->downloadLink()->text().contains(QStringLiteral("https://tessvane.org/download")));

    tab->enableBox()->click();  // off: only stored
    EXPECT_FALSE(UpdateChecker::isEnabled());
    // Turning the check off does not reset the checker: its last result stays in its state.
    EXPECT_EQ(checker.state().kind(), UpdateChecker::State::Kind::updateAvailable);

    // A manifest with the running version must yield upToDate and hide the download link.
    test::ManifestServer same(QByteArray(R"({"version":"1.4","url":"https://tessvane.org/download"})"));
    UpdateChecker current(same.url(), QStringLiteral("1.4"), 10s);
    SettingsWindow upToDate(languages, localAPI, workspace, hotFolders, current);
    upToDate.updatesTab()->checkNowButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return current.state().kind() == UpdateChecker::State::Kind::upToDate; }));
    EXPECT_EQ(upToDate.updatesTab()->statusLabel()->text(), QStringLiteral("Tessvane est à jour."));
    EXPECT_TRUE(upToDate.updatesTab()->downloadLink()->isHidden());
}

TEST_F(TessvaneAppTest, AChosenLanguageIsStoredAndTheNextStartShowsTheWindowInIt) {
    // The stored language list is removed at the start and the end, so the test starts from the
    // system language and leaves nothing behind for later tests.
    appSettings()->remove(QStringLiteral("AppleLanguages"));
    LanguageManager languages(std::string("fr"));
    LanguageTab tab(languages, "fr");
    tab.show();
    EXPECT_EQ(tab.picker()->currentText(), QStringLiteral("Langue du système"));
    EXPECT_TRUE(tab.restartButton()->isHidden());

    // Choosing another language only shows the restart controls; going back to French, which is
    // already in effect, hides them again.
    tab.picker()->setCurrentIndex(tab.picker()->findText(QStringLiteral("Deutsch")));
    EXPECT_FALSE(tab.restartButton()->isHidden());
    EXPECT_FALSE(tab.restartNote()->isHidden());
    EXPECT_FALSE(languages.selectedLanguage());  // kept until the restart
    tab.picker()->setCurrentIndex(tab.picker()->findText(QStringLiteral("Français")));
    EXPECT_TRUE(tab.restartButton()->isHidden());  // the language already in effect

    tab.picker()->setCurrentIndex(tab.picker()->findText(QStringLiteral("Deutsch")));
    // The restart button stores the choice as a one-element list and requests a relaunch.
    tab.restartButton()->click();
    EXPECT_EQ(appSettings()->value(QStringLiteral("AppleLanguages")).toStringList(), QStringList{QStringLiteral("de")});
    EXPECT_TRUE(LanguageManager::isRelaunchRequested());

    // The next start reads the choice before any window exists.
    const LanguageManager nextStart(std::string("fr"));
    // A new manager, built as at a fresh start, reads the stored choice; applying its identifier
    // before the window opens makes the window's texts German.
    Localization::setLanguage(nextStart.effectiveIdentifier());
    openWindow(options());
    EXPECT_EQ(window().menuBar()->actions().value(0)->text(), QStringLiteral("&Datei"));
    EXPECT_EQ(window().chooseFilesButton()->text(), QStringLiteral("Bilder auswählen…"));
    appSettings()->remove(QStringLiteral("AppleLanguages"));
}

TEST(TessvaneProgram, OpensItsWindowWithTheGivenFilesAndSavesTheSessionOnSigterm) {
    test::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", dir / "opened.png");
    // The child gets its own data and config homes under the temporary folder, the offscreen
    // platform and French; this list is its entire environment.
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + (dir / "data").string(),
                                            "XDG_CONFIG_HOME=" + (dir / "config").string(), "LANGUAGE=fr",
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // envp points into the strings of environment, and argv into the buffers of program and file,
    // so those strings must stay alive until posix_spawn returns.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TESSVANE_APP_PATH;
    std::string file = (dir / "opened.png").string();
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The session file is expected under the data home given to the child above.
    const auto sessionFile = dir / "data/Tessvane/importSession.json";
    // The import saves the session once the image is in.
    ASSERT_TRUE(test::spinUntil([&] { return std::filesystem::exists(sessionFile); }, 20s));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The program must exit normally with status 0 on SIGTERM rather than be killed by the signal,
    // and the session it saved must name the opened file.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(test::readFile(sessionFile).find("opened.png"), std::string::npos);
}

TEST(TessvaneInstall, PutsTheProgramsTheLaunchersTheIconAndTheBusActivationInPlace) {
    test::TempDir prefix;
    const test::ProcessResult install =
        test::runProcess({"/usr/bin/cmake", "--install", TESSVANE_BUILD_DIR, "--prefix", prefix.path().string()});
    // Installs the build tree into a temporary prefix with cmake; if that fails, its error output
    // is shown.
    ASSERT_EQ(install.exitStatus, 0) << install.standardError;
    for (const char* file : {"bin/tessvane", "bin/tessvane-cli", "share/applications/org.tessvane.Tessvane.desktop",
                             "share/icons/hicolor/scalable/apps/org.tessvane.Tessvane.svg"}) {
        EXPECT_TRUE(std::filesystem::exists(prefix / file)) << file;
    }
    const std::string launcher = test::readFile(prefix / "share/applications/org.tessvane.Tessvane.desktop");
    // Each image MIME type must appear with a trailing semicolon, as entries in the launcher's
    // list of types.
    for (const char* type : {"image/png", "image/jpeg", "image/heic", "image/avif", "image/webp", "image/jxl"}) {
        EXPECT_NE(launcher.find(std::string(type) + ";"), std::string::npos) << type;
    }
    EXPECT_NE(launcher.find("Exec=tessvane %F"), std::string::npos);
    // Both launcher files must pass desktop-file-validate.
    for (const char* entry : {"org.tessvane.Tessvane.desktop", "org.tessvane.Tessvane.Compress.desktop"}) {
        const test::ProcessResult valid = test::runProcess(
            {"/usr/bin/desktop-file-validate", (prefix / "share/applications" / entry).string()});
        EXPECT_EQ(valid.exitStatus, 0) << entry << valid.standardOutput << valid.standardError;
    }
    // "Compress with Tessvane" among the file managers' actions, and the bus
    // told where the installed program is.
    EXPECT_NE(test::readFile(prefix / "share/applications/org.tessvane.Tessvane.Compress.desktop")
                  .find("Exec=tessvane --compress %F"),
              std::string::npos);
    const auto serviceMenu = prefix / "share/kio/servicemenus/tessvane-compress.desktop";
    // The service menu file must have the owner execute bit set.
    EXPECT_NE(std::filesystem::status(serviceMenu).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    // The bus service file must start the program under this exact prefix with --headless.
    EXPECT_NE(test::readFile(prefix / "share/dbus-1/services/org.tessvane.Tessvane.service")
                  .find("Name=org.tessvane.Tessvane\nExec=" + (prefix.path() / "bin/tessvane").string() + " --headless\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/dbus-1/interfaces/org.tessvane.Tessvane.Automation.xml"));
}

}  // namespace
}  // namespace tessvane

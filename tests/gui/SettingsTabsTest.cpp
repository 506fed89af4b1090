/*
 * Drives three settings tabs through their widgets and checks the effects outside the GUI. The
 * local API tab is checked against a live HTTP server, the export profiles tab against the stored
 * list and the command-line program, and the hot folders tab against its manager's folders,
 * watchers and activity log. Each fixture builds on WindowTest and switches the interface to
 * French, so the expected texts are the French strings. The local API fixture writes its settings
 * before creating the controller, and its TearDown resets the controller before clearing those
 * settings.
 */
#include "GuiTestSupport.h"

#include "app/HttpTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/gui/LocalAPITab.h"
#include "app/core/HotFoldersManager.h"
#include "app/gui/HotFoldersTab.h"
#include "app/gui/ProfilesTab.h"
#include "storage/HotFolder.h"
#include "storage/ExportProfile.h"
#include "common/Localization.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tessvane {
namespace {

class LocalAPITabTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Localization::setLanguage("fr");
        m_port = test::freePort();
        LocalAPISettings::setEnabled(true);
        LocalAPISettings::setPort(m_port);
        LocalAPISettings::setToken(QString::fromLatin1(kToken));
        // The settings are written before the controller is built, because the test expects the
        // server to be running already when the tab appears; m_model is set directly instead of
        // through openWindow, so no window is shown.
        m_model = std::make_unique<BatchViewModel>(options());
        m_controller = std::make_unique<LocalAPIController>(*m_model);
    }
    void TearDown() override {
        // The controller is released while the model it was built on still exists;
        // WindowTest::TearDown then shuts down and frees that model.
        m_controller.reset();
        LocalAPISettings::setEnabled(false);
        appSettings()->remove(QStringLiteral("localAPIPort"));
        WindowTest::TearDown();
    }

    // Sends one raw HTTP/1.1 GET for the status endpoint to the current m_port with the given
    // bearer token and returns only the reply's status code, for example 200 for an accepted token
    // and 401 for a rejected one in the tests below.
    int status(const std::string& token) const {
        return test::parseReply(test::httpExchange(m_port, "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token +
                                                               "\r\n\r\n"))
            .status;
    }

    static constexpr const char* kToken = "ezbj_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    int m_port = 0;
    std::unique_ptr<LocalAPIController> m_controller;
};

TEST_F(LocalAPITabTest, ABadPortIsPutBackAndAGoodOneRestartsTheServerThere) {
    LocalAPITab tab(*m_controller);
    tab.show();
    ASSERT_TRUE(m_controller->isRunning());
    EXPECT_EQ(tab.statusLabel()->text(), QStringLiteral("En service"));
    EXPECT_EQ(tab.addressLabel()->text(), QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port));

    // Out-of-range, non-numeric, empty, space-padded and fractional entries are each rejected: the
    // field reverts to the running port and the controller stays on it.
    for (const char* typed : {"0", "70000", "abc", "", " 8080", "80.5"}) {
        tab.portField()->setText(QString::fromLatin1(typed));
        tab.applyPort();
        EXPECT_EQ(tab.portField()->text(), QString::number(m_port)) << typed;
        EXPECT_EQ(m_controller->port(), m_port) << typed;
    }
    // A second free port makes the restart visible; m_port is updated so that status() reaches the
    // new listener.
    const int other = test::freePort();
    tab.portField()->setText(QString::number(other));
    tab.applyPort();
    EXPECT_EQ(LocalAPISettings::port(), other);
    EXPECT_EQ(m_controller->port(), other);
    EXPECT_EQ(tab.addressLabel()->text(), QStringLiteral("http://127.0.0.1:%1/v1").arg(other));
    m_port = other;
    EXPECT_EQ(status(kToken), 200);

    // Unchecking the box stops the server and also clears the stored enabled flag.
    tab.enableBox()->click();  // off
    EXPECT_FALSE(m_controller->isRunning());
    EXPECT_FALSE(LocalAPISettings::isEnabled());
    EXPECT_EQ(tab.statusLabel()->text(), QStringLiteral("Arrêtée"));
}

TEST_F(LocalAPITabTest, ARegeneratedTokenShutsTheOldOneOutAtOnce) {
    LocalAPITab tab(*m_controller);
    tab.show();
    EXPECT_EQ(tab.tokenLabel()->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(status(kToken), 200);

    tab.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(tab.copyButton()->text(), QStringLiteral("Copié"));

    // The new token takes effect at once: the fixed token gets 401 right after the click, with no
    // restart. The new token keeps the same prefix and has 48 characters in total.
    tab.regenerateButton()->click();
    const QString fresh = tab.tokenLabel()->text();
    EXPECT_NE(fresh, QString::fromLatin1(kToken));
    EXPECT_TRUE(fresh.startsWith(QStringLiteral("ezbj_")));
    EXPECT_EQ(fresh.size(), 48);
    EXPECT_EQ(status(kToken), 401);
    EXPECT_EQ(status(fresh.toStdString()), 200);
}

class ProfilesTabTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Localization::setLanguage("fr");
    }

    // Polls until the tab has a visible ProfileEditor child and returns it; once spinUntil gives
    // up, it returns whatever was last found, which may be null or a hidden editor.
    ProfileEditor* openEditor(ProfilesTab& tab) {
        ProfileEditor* editor = nullptr;
        test::spinUntil([&] {
            editor = tab.findChild<ProfileEditor*>();
            return editor && editor->isVisible();
        });
        return editor;
    }

    static test::ProcessResult cliWithProfile(const std::string& name, const std::filesystem::path& source,
                                              const std::filesystem::path& output) {
        // Runs the command-line program as a separate process on one source with the named
        // profile, so the test sees the stored profiles the way that program reads them.
        return test::runProcess({TESSVANE_CLI_PATH, source.string(), "--profile", name, "--output", output.string()});
    }
};

TEST_F(ProfilesTabTest, ProfilesAddedEditedMadeDefaultAndDeletedAreWhatTheCommandLineUses) {
    openWindow(options());
    ProfilesTab tab(model());
    tab.show();
    EXPECT_EQ(tab.list()->count(), 0);
    EXPECT_FALSE(tab.deleteButton()->isEnabled());

    // The Ok button stays disabled until a name is typed.
    tab.addProfile();
    ProfileEditor* editor = openEditor(tab);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->buttons()->button(QDialogButtonBox::Ok)->isEnabled());  // no name yet
    editor->nameField()->setText(QStringLiteral("Web"));
    editor->formatPicker()->setCurrentIndex(editor->formatPicker()->findText(QStringLiteral("WebP")));
    editor->qualityField()->setValue(62);
    editor->buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(test::spinUntil([&] { return tab.list()->count() == 1; }));
    // The list entry shows the name, then the format and quality on the next line.
    EXPECT_TRUE(tab.list()->item(0)->text().startsWith(QStringLiteral("Web\nWebP · qualité 62")));

    const auto source = copySample("icon.png", "logo.png");
    const auto out = m_dir / "out";
    std::filesystem::create_directories(out);
    // The profile is requested as "web" although it was saved as "Web", so the command line
    // matches names without regard to case; the WebP profile produces logo.webp.
    EXPECT_EQ(cliWithProfile("web", source, out).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(out / "logo.webp"));

    // Edited: the same profile, now the default, in another format.
    tab.list()->setCurrentRow(0);
    tab.editSelected();
    editor = openEditor(tab);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Web"));
    editor->formatPicker()->setCurrentIndex(editor->formatPicker()->findText(QStringLiteral("PNG")));
    editor->defaultBox()->setChecked(true);
    editor->buttons()->button(QDialogButtonBox::Ok)->click();
    // The wait polls for the default marker in the list text, so the stored list is read only
    // after the edit has been applied.
    ASSERT_TRUE(test::spinUntil([&] { return tab.list()->item(0)->text().contains(QStringLiteral("par défaut")); }));
    const std::vector<ExportProfile> stored = loadExportProfiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].format, ImageFormat::png);
    EXPECT_TRUE(stored[0].isDefault);
    EXPECT_EQ(cliWithProfile("Web", source, out).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(out / "logo.png"));

    tab.list()->setCurrentRow(0);
    tab.deleteButton()->click();
    EXPECT_EQ(tab.list()->count(), 0);
    EXPECT_TRUE(loadExportProfiles().empty());
    // After deletion the command line fails and reports, in French, that the profile cannot be
    // found.
    const test::ProcessResult missing = cliWithProfile("Web", source, out);
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.standardError.find("Profil introuvable : Web"), std::string::npos) << missing.standardError;
}

class HotFoldersTabTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Localization::setLanguage("fr");
        // Creates the source and destination folders that the editor cases below rely on.
        std::filesystem::create_directories(m_dir / "in");
        std::filesystem::create_directories(m_dir / "out");
    }

    HotFolderEditor* openEditor(HotFoldersTab& tab) {
        HotFolderEditor* editor = nullptr;
        test::spinUntil([&] {
            editor = tab.findChild<HotFolderEditor*>();
            return editor && editor->isVisible();
        });
        return editor;
    }
};

TEST_F(HotFoldersTabTest, TheEditorRefusesAFolderThatCannotRunWithItsReasonAndSavesOneThatCan) {
    // A symlink to the in folder lets one case name the same folder by two different paths.
    std::filesystem::create_directory_symlink(m_dir / "in", m_dir / "link-to-in");
    HotFoldersManager manager;
    // A single profile named Web feeds the editor's profile picker.
    const std::vector<ExportProfile> profiles = {ExportProfile{Uuid::random(), "Web", ImageFormat::webp, 60, std::nullopt}};
    HotFoldersTab tab(manager, profiles);
    tab.show();
    EXPECT_EQ(tab.list()->count(), 0);

    tab.addHotFolder();
    HotFolderEditor* editor = openEditor(tab);
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText(QStringLiteral("Arrivées"));
    QPushButton* ok = editor->buttons()->button(QDialogButtonBox::Ok);

    struct Case {
        std::filesystem::path source;
        std::filesystem::path destination;
        QString message;
    };
    // Each refused case must keep the dialog open, show its own reason and add nothing to the
    // manager. The cases are empty paths, a destination that reaches the source through the link,
    // and a source folder that does not exist.
    const Case refused[] = {
        {{}, {}, QStringLiteral("Choisissez un dossier surveillé et une destination.")},
        {m_dir / "in", m_dir / "link-to-in",
         QStringLiteral("La source et la destination sont le même dossier : ce dossier surveillé ne peut pas fonctionner.")},
        {m_dir / "missing", m_dir / "out",
         QStringLiteral("Le dossier source est introuvable ou illisible : il ne peut pas être surveillé.")},
    };
    for (const Case& c : refused) {
        editor->setSourceFolder(c.source);
        editor->setDestinationFolder(c.destination);
        ok->click();
        EXPECT_TRUE(editor->isVisible()) << c.message.toStdString();
        EXPECT_EQ(editor->problemLabel()->text(), c.message);
        EXPECT_TRUE(manager.hotFolders().empty());
    }

    editor->setSourceFolder(m_dir / "in");
    editor->setDestinationFolder(m_dir / "out");
    // Picking a profile disables the format picker, and the saved folder then stores only the
    // profile name, with no format or quality of its own.
    editor->profilePicker()->setCurrentIndex(editor->profilePicker()->findText(QStringLiteral("Web")));
    EXPECT_FALSE(editor->formatPicker()->isEnabled());  // the profile's format applies
    ok->click();
    ASSERT_TRUE(test::spinUntil([&] { return manager.hotFolders().size() == 1; }));
    const HotFolder saved = loadHotFolders().at(0);
    EXPECT_EQ(saved.name, "Arrivées");
    EXPECT_EQ(saved.profileName, "Web");
    EXPECT_FALSE(saved.format);
    EXPECT_FALSE(saved.quality);
    // Saving starts exactly one watcher; deleting the folder at the end stops it again.
    EXPECT_EQ(manager.watcherCount(), 1u);
    EXPECT_EQ(tab.list()->count(), 1);

    // What the watcher does shows in the logs; clearing empties them.
    manager.recordActivity(HotFolderActivity{Uuid::random(), "Arrivées", "a.png", std::nullopt,
                                             std::chrono::system_clock::now(), std::string("Impossible de décoder l'image source.")});
    // The recorded activity carries an error message, so it appears in the tab's error list as
    // soon as it is recorded.
    EXPECT_EQ(tab.errorList()->count(), 1);
    EXPECT_TRUE(tab.errorList()->item(0)->text().contains(QStringLiteral("Impossible de décoder")));
    // Clearing the log empties both the manager's recent activity and the tab's error list.
    tab.clearLogButton()->click();
    EXPECT_TRUE(manager.recentActivity().empty());
    EXPECT_EQ(tab.errorList()->count(), 0);

    tab.list()->setCurrentRow(0);
    tab.deleteButton()->click();
    EXPECT_TRUE(manager.hotFolders().empty());
    EXPECT_EQ(manager.watcherCount(), 0u);
}

}  // namespace
}  // namespace tessvane

#include "app/HttpTestSupport.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/HotFolder.h"
#include "storage/ImportedImageSnapshot.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


namespace tessvane {
namespace {

// tessvane --headless as a user runs it: its own settings file and storage
// folder, driven over HTTP, stopped with SIGTERM.
class HeadlessProgramTest : public test::WorkspaceTest {
protected:
    pid_t start(const std::string& settings) {
        std::filesystem::create_directories(m_dir / "config/Tessvane");
        test::writeFile(settingsFile(), settings);
        // Readable by all, as an editor under the usual umask leaves it.
        std::filesystem::permissions(settingsFile(), std::filesystem::perms(0644));
        return test::spawnHeadless(m_dir.path());
    }

    // The program, stopped with SIGTERM at the latest when the test ends.
    struct Running {
        pid_t pid;
        ~Running() {
            if (pid > 0) stop();
        }
        int stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    };

    std::filesystem::path dataFile(const std::string& name) const { return m_dir / "data/Tessvane" / name; }
    std::filesystem::path settingsFile() const { return m_dir / "config/Tessvane/Tessvane.conf"; }
};

TEST_F(HeadlessProgramTest, ServesTheAPIRestoresAndSavesTheSessionAndStopsCleanly) {
    const int port = test::freePort();
    const std::string token = "ezbj_BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    const auto first = copySample("icon.png", "first.png");
    const auto second = copySample("screenshot.png", "second.png");
    std::filesystem::create_directories(dataFile("").parent_path());
    test::writeFile(dataFile("importSession.json"), R"([{"sourceURL":"file://)" + first.string() + R"("}])");

    const pid_t pid = start("[General]\nlocalAPIEnabled=true\nlocalAPIPort=" + std::to_string(port) +
                            "\nlocalAPIToken=" + token + "\n");
    ASSERT_GT(pid, 0);
    Running running{pid};
    // curl, as a user's script would call it.
    const auto request = [&](const std::string& method, const std::string& path, const std::string& body) {
        const test::ProcessResult result = test::runProcess(
            {"/usr/bin/curl", "-s", "-i", "--max-time", "5", "-X", method, "-H", "Authorization: Bearer " + token, "--data-binary",
             body, "http://127.0.0.1:" + std::to_string(port) + path});
        return test::parseReply(result.standardOutput);
    };
    // Answers once it is up, with the restored image.
    ASSERT_TRUE(test::spinUntil([&] { return request("GET", "/v1/status", "").status == 200; },
                                std::chrono::seconds(20)));
    ASSERT_TRUE(test::spinUntil([&] { return request("GET", "/v1/status", "").json()["imageCount"] == 1; },
                                std::chrono::seconds(20)));
    EXPECT_EQ(request("POST", "/v1/import", R"({"paths":[")" + second.string() + R"("]})").status, 200);

    EXPECT_EQ(running.stop(), 0);
    const std::optional<Json> session = parseJson(test::readFile(dataFile("importSession.json")));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->dump(), R"([{"sourceURL":"file://)" + first.string() + R"("},{"sourceURL":"file://)" +
                                   second.string() + R"("}])");
}

// A script reads the token from the settings file before its first request
// (the README's recipe): the file holds it once the API is on, and is
// readable by its owner alone.
TEST_F(HeadlessProgramTest, TheTokenIsInTheSettingsFileOnceTheAPIIsOnAndOnlyItsOwnerCanReadIt) {
    const std::string stored = "ezbj_CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";
    for (const bool hasToken : {false, true}) {
        SCOPED_TRACE(hasToken ? "a token stored by an earlier run" : "no token yet");
        const int port = test::freePort();
        const pid_t pid = start("[General]\nlocalAPIEnabled=true\nlocalAPIPort=" + std::to_string(port) + "\n" +
                                (hasToken ? "localAPIToken=" + stored + "\n" : ""));
        ASSERT_GT(pid, 0);
        Running running{pid};
        std::string token;
        bool ownerOnly = false;
        bool exposedWithANewToken = false;
        // No request reaches the program before the token has been read.
        ASSERT_TRUE(test::spinUntil(
            [&] {
                const std::string settings = test::readFile(settingsFile());
                const std::size_t key = settings.find("\nlocalAPIToken=");
                token = key == std::string::npos ? std::string()
                                                 : settings.substr(key + 15, settings.find('\n', key + 1) - key - 15);
                // The mode is looked at after the content: a token seen in a
                // file that others can read is one they could have read.
                using std::filesystem::perms;
                ownerOnly = (std::filesystem::status(settingsFile()).permissions() &
                             (perms::group_all | perms::others_all)) == perms::none;
                if (!hasToken && !token.empty() && !ownerOnly) exposedWithANewToken = true;
                return !token.empty() && ownerOnly;
            },
            std::chrono::seconds(20)))
            << "token: " << token << ", owner only: " << ownerOnly;
        EXPECT_FALSE(exposedWithANewToken);
        if (hasToken) {
            EXPECT_EQ(token, stored);
        } else {
            EXPECT_EQ(token.size(), 48u);
        }
        // The README's recipe, word for word but for the file and the port.
        const std::string recipe = R"(
            TOKEN=$(sed -n 's/^localAPIToken=//p' "$1")
            curl -s -o /dev/null -w '%{http_code}' --max-time 5 --retry 20 --retry-connrefused --retry-delay 1 \
                -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$2/v1/status"
        )";
        EXPECT_EQ(test::runProcess({"/bin/sh", "-c", recipe, "sh", settingsFile().string(), std::to_string(port)})
                      .standardOutput,
                  "200");
        EXPECT_EQ(running.stop(), 0);
    }
}

TEST_F(HeadlessProgramTest, RunsTheEnabledHotFolders) {
    HotFolder enabled{Uuid::random(), "Arrivées", m_dir / "in", m_dir / "out", std::nullopt, ImageFormat::webp, 70, true};
    HotFolder disabled{Uuid::random(), "En pause", m_dir / "paused", m_dir / "out", std::nullopt, ImageFormat::png, 70, false};
    std::filesystem::create_directories(enabled.sourceFolder);
    std::filesystem::create_directories(disabled.sourceFolder);
    std::filesystem::create_directories(dataFile("").parent_path());
    test::writeFile(dataFile("hotFolders.json"), Json::array({JsonCoding<HotFolder>::encode(enabled),
                                                              JsonCoding<HotFolder>::encode(disabled)})
                                                     .dump());
    copySample("icon.png", "in/arrived.png");
    copySample("icon.png", "paused/waiting.png");

    const pid_t pid = start("[General]\nlocalAPIEnabled=false\n");
    ASSERT_GT(pid, 0);
    Running running{pid};
    ASSERT_TRUE(test::spinUntil([&] { return std::filesystem::exists(m_dir / "out/arrived.webp"); },
                                std::chrono::seconds(20)));
    EXPECT_EQ(running.stop(), 0);
    EXPECT_EQ(detectImageFormat(m_dir / "out/arrived.webp"), ImageFormat::webp);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out/waiting.png"));
    const std::optional<Json> processed = parseJson(test::readFile(dataFile("hotFolderProcessed.json")));
    ASSERT_TRUE(processed);
    EXPECT_TRUE((*processed)[enabled.id.toString()].contains("arrived.png"));
}

TEST_F(HeadlessProgramTest, AHotFolderOnADiskMountedLaterStartsThenAfterOneMessage) {
    // A private mount namespace stands in for a disk plugged in while the
    // app runs: the source folder exists only once the volume is mounted.
    if (test::runProcess({"/usr/bin/unshare", "-rm", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "unprivileged mount namespaces are not available here";
    }
    const std::filesystem::path volume = m_dir / "volume";
    std::filesystem::create_directories(volume);
    // The disk's content, ready before it appears in one piece.
    copySample("icon.png", "card/photos/arrived.png");
    HotFolder folder{Uuid::random(), "Carte SD", volume / "photos", m_dir / "out", std::nullopt, ImageFormat::webp, 70, true};
    std::filesystem::create_directories(dataFile("").parent_path());
    test::writeFile(dataFile("hotFolders.json"), Json::array({JsonCoding<HotFolder>::encode(folder)}).dump());
    std::filesystem::create_directories(m_dir / "config/Tessvane");
    test::writeFile(m_dir / "config/Tessvane/Tessvane.conf", "[General]\nlocalAPIEnabled=false\n");

    const std::string script = R"(
        "$1" --headless & app=$!
        sleep 1
        mount --bind "$3" "$2"
        for _ in $(seq 300); do [ -f "$4/arrived.webp" ] && break; sleep 0.1; done
        kill -TERM $app
        wait $app
    )";
    const test::ProcessResult result = test::runProcess(
        {"/usr/bin/unshare", "-rm", "sh", "-c", script, "sh", TESSVANE_APP_PATH, volume.string(),
         (m_dir / "card").string(), (m_dir / "out").string()},
        {{"XDG_DATA_HOME", (m_dir / "data").string()}, {"XDG_CONFIG_HOME", (m_dir / "config").string()},
         {"LANGUAGE", "fr"}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(detectImageFormat(m_dir / "out/arrived.webp"), ImageFormat::webp);
    const std::string unreadable = "Le dossier source est introuvable ou illisible";
    const std::size_t first = result.standardError.find(unreadable);
    EXPECT_NE(first, std::string::npos) << result.standardError;
    EXPECT_EQ(result.standardError.find(unreadable, first + 1), std::string::npos) << result.standardError;
}

TEST_F(HeadlessProgramTest, WithTheAPIDisabledNothingListens) {
    const int port = test::freePort();
    const pid_t pid = start("[General]\nlocalAPIEnabled=false\nlocalAPIPort=" + std::to_string(port) + "\n");
    ASSERT_GT(pid, 0);
    Running running{pid};
    test::spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(test::httpExchange(port, "GET /v1/status HTTP/1.1\r\n\r\n"), "connection refused");
    EXPECT_EQ(running.stop(), 0);
}

// The language the app falls back on under a system language it has no
// table for is worked out at each start, never stored as if the user had
// chosen it: a later start under a supported language follows that one.
TEST_F(HeadlessProgramTest, AStartUnderAnUnsupportedLanguageLeavesTheNextStartItsOwnLanguage) {
    const auto source = copySample("icon.png", "photo.png");
    const std::filesystem::path settings = m_dir / "config/Tessvane/Tessvane.conf";
    // No bus: the launcher's message shows the language it runs in.
    const auto run = [&](const std::string& language) {
        return test::runProcess({TESSVANE_APP_PATH, "--compress", source.string()},
                                {{"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()},
                                 {"LANGUAGE", std::nullopt},
                                 {"LC_ALL", std::nullopt},
                                 {"LC_MESSAGES", std::nullopt},
                                 {"LANG", language}});
    };
    const auto says = [](const test::ProcessResult& result, const std::string& text) {
        return result.standardError.find(text) != std::string::npos;
    };
    const test::ProcessResult plain = run("C.UTF-8");
    EXPECT_EQ(plain.exitStatus, 1);
    EXPECT_TRUE(says(plain, "Tessvane isn’t responding on the session bus")) << plain.standardError;
    if (std::filesystem::exists(settings)) {
        EXPECT_EQ(test::readFile(settings).find("AppleLanguages"), std::string::npos) << test::readFile(settings);
    }
    const test::ProcessResult german = run("de_DE.UTF-8");
    EXPECT_TRUE(says(german, "Tessvane antwortet nicht auf dem Sitzungsbus")) << german.standardError;

    // A choice the user made is kept, whatever the system's language.
    std::filesystem::create_directories(settings.parent_path());
    test::writeFile(settings, "[General]\nAppleLanguages=ja\n");
    const test::ProcessResult japanese = run("de_DE.UTF-8");
    EXPECT_TRUE(says(japanese, "Tessvane がセッションバスで応答しません")) << japanese.standardError;
    EXPECT_NE(test::readFile(settings).find("AppleLanguages=ja"), std::string::npos);
}

}  // namespace
}  // namespace tessvane

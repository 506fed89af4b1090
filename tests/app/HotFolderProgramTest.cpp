#include "app/AppTestSupport.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/HotFolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>


namespace tessvane {
namespace {

using namespace std::chrono_literals;

// tessvane --headless running a hot folder, with its own settings and
// storage folder, as a user's session would.
class HotFolderProgramTest : public test::WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        std::filesystem::create_directories(m_dir / "config/Tessvane");
        test::writeFile(m_dir / "config/Tessvane/Tessvane.conf", "[General]\nlocalAPIEnabled=false\n");
        std::filesystem::create_directories(m_dir / "data/Tessvane");
    }

    pid_t start() { return test::spawnHeadless(m_dir.path()); }

    // Ends the program with the signal and returns how it ended.
    static int end(pid_t pid, int signal) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Polls the file system: the program runs in a process of its own.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Each output by name, with what tells a file written again from the
    // same one: its inode and its modification time.
    std::map<std::string, std::pair<ino_t, std::int64_t>> outputs() const {
        std::map<std::string, std::pair<ino_t, std::int64_t>> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "out", error)) {
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) != 0) continue;
            found[entry.path().filename().string()] = {
                status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
        }
        return found;
    }
};

TEST_F(HotFolderProgramTest, AProgramKilledDuringAScanDoesNotConvertAgainWhatItHadWritten) {
    constexpr int kFiles = 40;
    const HotFolder folder{Uuid::random(), "Arrivées", m_dir / "in", m_dir / "out", std::nullopt, ImageFormat::webp,
                           70, true};
    test::writeFile(m_dir / "data/Tessvane/hotFolders.json",
                    Json::array({JsonCoding<HotFolder>::encode(folder)}).dump());
    for (int i = 1; i <= kFiles; ++i) copySample("landscape.png", "in/photo" + std::to_string(i) + ".png");

    const pid_t first = start();
    ASSERT_GT(first, 0);
    const bool someWritten = waitFor([&] { return outputs().size() >= kFiles / 5; });
    EXPECT_EQ(end(first, SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(someWritten);
    const auto writtenBeforeKill = outputs();
    ASSERT_LT(writtenBeforeKill.size(), static_cast<std::size_t>(kFiles)) << "the scan was over before the kill";

    const pid_t second = start();
    ASSERT_GT(second, 0);
    const bool allWritten = waitFor([&] { return outputs().size() >= kFiles; });
    EXPECT_EQ(end(second, SIGTERM), 0);
    ASSERT_TRUE(allWritten);

    const auto written = outputs();
    // One output per source: none written twice under a second name ...
    EXPECT_EQ(written.size(), static_cast<std::size_t>(kFiles));
    // ... and none of those already there written again.
    for (const auto& [name, identity] : writtenBeforeKill) {
        ASSERT_TRUE(written.contains(name)) << name;
        EXPECT_EQ(written.at(name), identity) << name << " was converted again";
    }
    for (const auto& [name, identity] : written) EXPECT_EQ(detectImageFormat(m_dir / "out" / name), ImageFormat::webp);

    // The clean stop left every conversion in the table itself.
    const std::optional<Json> processed = parseJson(test::readFile(m_dir / "data/Tessvane/hotFolderProcessed.json"));
    ASSERT_TRUE(processed);
    EXPECT_EQ((*processed)[folder.id.toString()].size(), static_cast<std::size_t>(kFiles));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data/Tessvane/hotFolderProcessed.journal"));
}

}  // namespace
}  // namespace tessvane

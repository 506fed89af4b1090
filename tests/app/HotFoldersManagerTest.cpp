#include "app/HotFolderTestSupport.h"
#include "app/core/HotFoldersManager.h"
#include "common/Localization.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/JSONFileStore.h"

#include <condition_variable>
#include <mutex>

namespace tessvane {
namespace {

using namespace std::chrono_literals;

const std::string kSameFolder =
    "La source et la destination sont le même dossier : ce dossier surveillé ne peut pas fonctionner.";
const std::string kRing =
    "Les images converties de ce dossier surveillé reviennent, par d'autres dossiers surveillés, dans son propre "
    "dossier source : il ne peut pas fonctionner.";
const std::string kUnreadableSource =
    "Le dossier source est introuvable ou illisible : il ne peut pas être surveillé.";

// Holds every conversion before it starts until the test lets them through.
class HeldAdmission {
public:
    EncodeAdmission function() {
        return [this](std::uint64_t, std::stop_token stop) -> EncodeShare {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait(lock, stop, [&] { return m_open; })) return nullptr;
            return std::make_shared<int>(0);
        };
    }
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = false;
};

class HotFoldersManagerTest : public test::HotFolderTest {
protected:
    void SetUp() override {
        HotFolderTest::SetUp();
        Localization::setLanguage(std::nullopt);
    }

    static std::vector<std::string> errors(const HotFoldersManager& manager) {
        std::vector<std::string> texts;
        for (const HotFolderActivity& entry : manager.recentActivity()) texts.push_back(entry.error.value_or(""));
        return texts;
    }
};

TEST_F(HotFoldersManagerTest, EachEnabledFolderHasItsWatcherAndDisablingOneStopsOnlyIt) {
    HeldAdmission held;
    HotFoldersManager manager(HotFoldersManager::Options{held.function(), std::nullopt});
    HotFolder first = makeHotFolder();
    HotFolder second = makeHotFolder();
    second.sourceFolder = m_dir / "second-source";
    std::filesystem::create_directories(second.sourceFolder);
    manager.upsert(first);
    manager.upsert(second);
    ASSERT_EQ(manager.watcherCount(), 2u);
    const HotFolderWatcher* secondWatcher = manager.watcher(second.id);

    // A scan under way shows as progress while its conversions wait.
    drop({{"icon.png", "a.png"}, {"icon.png", "b.png"}, {"icon.png", "c.png"}});
    ASSERT_TRUE(test::spinUntil([&] { return manager.progress().contains(first.id); }));
    EXPECT_EQ(manager.progress().at(first.id), (HotFolderProgress{0, 3}));

    first.isEnabled = false;
    manager.upsert(first);
    EXPECT_EQ(manager.watcher(first.id), nullptr);
    EXPECT_EQ(manager.watcher(second.id), secondWatcher);
    EXPECT_TRUE(manager.progress().empty());

    // The stopped watcher's late reports leave no trace in the table.
    held.open();
    test::spinFor(1500ms);
    EXPECT_TRUE(manager.progress().empty());
    EXPECT_EQ(loadHotFolders(), (std::vector<HotFolder>{first, second}));
}

TEST_F(HotFoldersManagerTest, SavingAnUnchangedFolderKeepsItsWatcherAndAChangedOneRestartsIt) {
    // A missing profile makes every scan with pending files log one entry:
    // a started watcher shows as a new entry, from its first scan.
    HotFoldersManager manager;
    HotFolder folder = makeHotFolder();
    folder.profileName = "Disparu";
    drop({{"icon.png", "pending.png"}});
    manager.upsert(folder);
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 1; }));

    manager.upsert(folder);
    test::spinFor(1500ms);
    EXPECT_EQ(manager.recentActivity().size(), 1u);

    folder.quality = 40;
    manager.upsert(folder);
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 2; }));
    ASSERT_NE(manager.watcher(folder.id), nullptr);
    EXPECT_EQ(manager.watcher(folder.id)->hotFolder().quality, 40);
    EXPECT_EQ(manager.watcherCount(), 1u);
    EXPECT_EQ(loadHotFolders(), std::vector<HotFolder>{folder});
}

TEST_F(HotFoldersManagerTest, AFolderThatIsItsOwnDestinationIsRefusedAndLoggedOnce) {
    std::filesystem::create_directory_symlink(m_source, m_dir / "link-to-source");
    HotFoldersManager manager;
    HotFolder folder = makeHotFolder();
    folder.destinationFolder = m_dir / "link-to-source";
    manager.upsert(folder);
    EXPECT_EQ(manager.watcher(folder.id), nullptr);
    EXPECT_EQ(errors(manager), std::vector<std::string>{kSameFolder});
    EXPECT_EQ(manager.recentActivity()[0].hotFolderName, "Arrivées");

    // Edited while still wrong: nothing new. Another spelling of the source
    // is the same folder too.
    folder.name = "Arrivées (2)";
    folder.destinationFolder = m_source / "." / "";
    manager.upsert(folder);
    EXPECT_EQ(manager.recentActivity().size(), 1u);

    // Disabled and enabled again: it may say so once more.
    folder.isEnabled = false;
    manager.upsert(folder);
    folder.isEnabled = true;
    manager.upsert(folder);
    EXPECT_EQ(errors(manager), (std::vector<std::string>{kSameFolder, kSameFolder}));
    EXPECT_EQ(manager.watcherCount(), 0u);
}

// A → B with B → A would convert its own outputs for ever and write over
// the originals on the way round: every folder of a ring is refused, once,
// while a chain keeps running.
TEST_F(HotFoldersManagerTest, FoldersWhoseOutputsComeBackToTheirSourceAreRefusedAndChainsRun) {
    HotFoldersManager manager;
    const auto folder = [&](const std::string& name, const std::filesystem::path& from, const std::filesystem::path& to) {
        HotFolder hotFolder = makeHotFolder(ImageFormat::png);
        hotFolder.name = name;
        hotFolder.sourceFolder = m_dir / from;
        hotFolder.destinationFolder = m_dir / to;
        std::filesystem::create_directories(hotFolder.sourceFolder);
        std::filesystem::create_directories(hotFolder.destinationFolder);
        return hotFolder;
    };
    std::filesystem::create_directories(m_dir / "b");
    std::filesystem::create_directory_symlink(m_dir / "b", m_dir / "b-link");

    HotFolder a = folder("A", "a", "b-link");
    manager.upsert(a);
    ASSERT_NE(manager.watcher(a.id), nullptr);
    // The ring closes through a link: the running A stops too.
    HotFolder b = folder("B", "b", "a/.");
    manager.upsert(b);
    EXPECT_EQ(manager.watcherCount(), 0u);
    EXPECT_EQ(errors(manager), (std::vector<std::string>{kRing, kRing}));

    // A longer ring, and a chain beside it that runs.
    manager.upsert(folder("X", "x", "y"));
    manager.upsert(folder("Y", "y", "z"));
    manager.upsert(folder("Z", "z", "x"));
    manager.upsert(folder("C", "c", "d"));
    manager.upsert(folder("D", "d", "e"));
    EXPECT_EQ(manager.watcherCount(), 2u);
    EXPECT_EQ(errors(manager).size(), 5u);

    // Broken by disabling one of its folders, the ring's other folder runs.
    b.isEnabled = false;
    manager.upsert(b);
    EXPECT_NE(manager.watcher(a.id), nullptr);
    EXPECT_EQ(manager.watcherCount(), 3u);
}

TEST_F(HotFoldersManagerTest, ASourceThatCannotBeWatchedIsLoggedOnceAndStartsWhenItAppears) {
    HotFoldersManager manager;
    HotFolder folder = makeHotFolder();
    folder.sourceFolder = m_dir / "volume/photos";  // a disk not mounted yet
    manager.upsert(folder);
    manager.applyWatchers();
    EXPECT_EQ(errors(manager), std::vector<std::string>{kUnreadableSource});
    EXPECT_EQ(manager.watcher(folder.id), nullptr);

    // What a mount brings: the watchers are applied again.
    std::filesystem::create_directories(folder.sourceFolder);
    manager.applyWatchers();
    EXPECT_NE(manager.watcher(folder.id), nullptr);
    EXPECT_EQ(manager.recentActivity().size(), 1u);
}

TEST_F(HotFoldersManagerTest, TheActivityLogKeepsTheHundredNewestFirst) {
    HotFoldersManager manager;
    for (int i = 0; i < 150; ++i) {
        manager.recordActivity(HotFolderActivity{Uuid::random(), "Arrivées", std::to_string(i), std::nullopt,
                                                 std::chrono::system_clock::now(), std::nullopt});
    }
    ASSERT_EQ(manager.recentActivity().size(), 100u);
    EXPECT_EQ(manager.recentActivity().front().sourceFileName, "149");
    EXPECT_EQ(manager.recentActivity().back().sourceFileName, "50");
}

TEST_F(HotFoldersManagerTest, DeletingAFolderForgetsWhatItConvertedSoANewOneConvertsItAgain) {
    HotFoldersManager manager;
    const HotFolder folder = makeHotFolder();
    manager.upsert(folder);
    drop({{"icon.png", "x.png"}});
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 1 && manager.progress().empty(); }));
    EXPECT_FALSE(manager.recentActivity()[0].error) << *manager.recentActivity()[0].error;
    ASSERT_TRUE(test::spinUntil([&] { return processedTable(folder).contains("x.png"); }));

    manager.deleteHotFolder(folder);
    EXPECT_TRUE(manager.hotFolders().empty());
    EXPECT_EQ(manager.watcherCount(), 0u);
    const Json stored = Json::parse(test::readFile(JSONFileStore::folder() / "hotFolderProcessed.json"));
    EXPECT_FALSE(stored.contains(folder.id.toString()));

    const HotFolder again = makeHotFolder();  // the same folders, a new identity
    manager.upsert(again);
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 2 && manager.progress().empty(); }));
    EXPECT_EQ(manager.recentActivity()[0].sourceFileName, "x.png");
    EXPECT_EQ(manager.recentActivity()[0].destination, m_destination / "x.webp");
}

TEST_F(HotFoldersManagerTest, ConversionsTakeTheirTurnWithTheWorkspaceEncodes) {
    auto workspaceOptions = options();
    workspaceOptions.concurrencyLimit = 1;
    BatchViewModel workspace(workspaceOptions);
    m_encoder.closeGate();
    auto importing = workspace.importFiles({copySample("landscape.jpg", "open.jpg")});
    ASSERT_TRUE(test::spinUntil([&] { return m_encoder.started() == 1; }));

    HotFoldersManager manager(HotFoldersManager::Options{workspace.workerAdmission(), std::nullopt});
    const HotFolder folder = makeHotFolder();
    manager.upsert(folder);
    drop({{"icon.png", "waiting.png"}});
    ASSERT_TRUE(test::spinUntil([&] { return manager.progress().contains(folder.id); }));
    // The one encode the workspace allows is the window's: the conversion
    // waits for it instead of running beside it.
    test::spinFor(1s);
    EXPECT_FALSE(std::filesystem::exists(m_destination / "waiting.webp"));

    m_encoder.openGate();
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 1 && manager.progress().empty(); }));
    EXPECT_EQ(detectImageFormat(m_destination / "waiting.webp"), ImageFormat::webp);
    ASSERT_TRUE(settle(workspace));

    // The share went back: with one encode allowed, a kept share would
    // hold the next file and the workspace's next encode for ever.
    drop({{"icon.png", "next.png"}});
    workspace.setQuality(50);
    ASSERT_TRUE(test::spinUntil([&] { return manager.recentActivity().size() == 2 && manager.progress().empty(); }));
    ASSERT_TRUE(settle(workspace));
    EXPECT_EQ(workspace.images().at(0)->encodeState().kind(), EncodeState::Kind::ready);
}

}  // namespace
}  // namespace tessvane

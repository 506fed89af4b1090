/*
 * These tests run HotFolderWatcher against real folders. Each test builds a hot folder through
 * HotFolderTest and starts it with watch. It then drops samples or writes files directly, and
 * waits on WatcherReports until enough activity arrives. settle lets pending scans finish before
 * the test checks the activity entries, progress pairs, destination names and processed table.
 * Timing matters throughout: scans are debounced, files must hold still before conversion, and
 * several tests count reports to count scans.
 */
#include "app/HotFolderTestSupport.h"
#include "app/core/HotFolderWatcher.h"
#include "common/Localization.h"
#include "common/System.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/ExportProfile.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace tessvane {
namespace {

using namespace std::chrono_literals;

class HotFolderWatcherTest : public test::HotFolderTest {
protected:
    std::unique_ptr<HotFolderWatcher> watch(const HotFolder& folder,
                                            std::optional<std::chrono::milliseconds> pollInterval = std::nullopt) {
        // A set pollInterval makes the watcher poll the folder, as the polling test checks through
        // isPolling.
        auto watcher = std::make_unique<HotFolderWatcher>(folder, pollInterval);
        // Both callbacks are wired before start, so nothing the first scan reports is lost. A
        // failed start is recorded as a test failure, but the watcher is still returned.
        watcher->setOnActivity([this](const HotFolderActivity& entry) { m_reports.addActivity(entry); });
        watcher->setOnProgress(
            [this](std::int64_t completed, std::int64_t total) { m_reports.addProgress(completed, total); });
        EXPECT_TRUE(watcher->start());
        return watcher;
    }

    // Lets the scans that are due run, and waits for the one under way.
    static void settle(const HotFolderWatcher& watcher) {
        // Sleeping past kDebounceDelay lets a scan that the latest change brought get started; the
        // loop then waits for that scan to end.
        std::this_thread::sleep_for(HotFolderWatcher::kDebounceDelay + 500ms);
        while (watcher.isScanning()) std::this_thread::sleep_for(10ms);
    }

    static std::set<std::string> sourceNames(const std::vector<HotFolderActivity>& activity) {
        std::set<std::string> names;
        for (const HotFolderActivity& entry : activity) names.insert(entry.sourceFileName);
        return names;
    }

    static std::set<std::string> keys(const HotFolderProcessedTable& table) {
        std::set<std::string> names;
        for (const auto& [name, entry] : table) names.insert(name);
        return names;
    }

    test::WatcherReports m_reports;  // outlives the watchers, which report into it
};

TEST_F(HotFolderWatcherTest, TenImagesDroppedAtOnceMakeOneScanWithItsProgressAndTenEntries) {
    const HotFolder folder = makeHotFolder();
    const auto watcher = watch(folder);
    settle(*watcher);  // the first scan, of an empty folder, reports nothing
    // An empty first scan reports no progress pair at all, not even (0, 0).
    EXPECT_TRUE(m_reports.progress().empty());

    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= 10; ++i) files.emplace_back("icon.png", "image" + std::to_string(i) + ".png");
    drop(files);
    // Settling after the ten entries arrive means the scan is over before progress is read.
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 10; }));
    settle(*watcher);

    std::vector<std::pair<std::int64_t, std::int64_t>> expectedProgress;
    // One scan of ten files gives eleven pairs, (0,10) through (10,10). A second scan would start
    // again from zero with its own total.
    for (std::int64_t completed = 0; completed <= 10; ++completed) expectedProgress.emplace_back(completed, 10);
    EXPECT_EQ(m_reports.progress(), expectedProgress);

    const auto activity = m_reports.activity();
    ASSERT_EQ(activity.size(), 10u);
    for (const HotFolderActivity& entry : activity) {
        EXPECT_FALSE(entry.error) << entry.sourceFileName << ": " << entry.error.value_or("");
        EXPECT_EQ(entry.hotFolderName, "Arrivées");
        // Drops the four characters of ".png": "image3.png" is expected as "image3.webp".
        const std::string expected = entry.sourceFileName.substr(0, entry.sourceFileName.size() - 4) + ".webp";
        ASSERT_TRUE(entry.destination);
        EXPECT_EQ(*entry.destination, m_destination / expected);
        EXPECT_EQ(detectImageFormat(*entry.destination), ImageFormat::webp);
    }
    EXPECT_EQ(sourceNames(activity).size(), 10u);
    EXPECT_EQ(destinationNames().size(), 10u);

    const HotFolderProcessedTable table = processedTable(folder);
    ASSERT_EQ(table.size(), 10u);
    for (const auto& [name, entry] : table) {
        // The recorded size matches the source still in place, so each entry describes the file as
        // it was converted.
        EXPECT_EQ(entry.sizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(m_source / name)));
    }
}

TEST_F(HotFolderWatcherTest, AFileStillBeingWrittenIsConvertedOnceWhole) {
    const HotFolder folder = makeHotFolder(ImageFormat::jpeg);
    const auto watcher = watch(folder);
    settle(*watcher);

    // Written slowly, past the first scan its creation brings: that scan
    // must leave it alone rather than convert half an image.
    const std::string bytes = test::readFile(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "landscape.png");
    std::thread writer([&] {
        std::ofstream out(m_source / "slow.png", std::ios::binary);
        // At most 40 chunks, 40ms apart, so the file grows for about 1.6 seconds, across several
        // debounced scans.
        const std::size_t step = bytes.size() / 40 + 1;
        for (std::size_t offset = 0; offset < bytes.size(); offset += step) {
            out.write(bytes.data() + offset, static_cast<std::streamsize>(std::min(step, bytes.size() - offset)));
            out.flush();
            std::this_thread::sleep_for(40ms);
        }
    });
    // join only waits for the writing to end; the watcher scans throughout, on its own threads.
    writer.join();
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }));
    settle(*watcher);

    const auto activity = m_reports.activity();
    // A single entry shows that no scan converted or reported the file while it was partial.
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_FALSE(activity[0].error) << activity[0].error.value_or("");
    EXPECT_EQ(detectImageFormat(m_destination / "slow.jpg"), ImageFormat::jpeg);
    // The recorded size is the whole sample's size, so the conversion read the complete file.
    EXPECT_EQ(processedTable(folder).at("slow.png").sizeBytes, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(HotFolderWatcherTest, ManyNewFilesAreConvertedBesideOneStillGrowingWhichWaitsUntilWhole) {
    const HotFolder folder = makeHotFolder(ImageFormat::jpeg);
    const auto watcher = watch(folder);
    settle(*watcher);

    // A file that keeps growing, a few bytes at a time, until the others are
    // converted: every scan until then finds it changed over its pause.
    const std::string bytes = test::readFile(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "landscape.png");
    // The writer stops growing the file only when released, so the fresh files are converted while
    // it is still changing.
    std::atomic<bool> release{false};
    std::thread writer([&] {
        std::ofstream out(m_source / "growing.png", std::ios::binary);
        constexpr std::size_t kStep = 32;
        std::size_t offset = 0;
        // 32 bytes every 20ms, stopping short of half the sample. The writer then idles until
        // release and writes the rest in one go; the stream flushes as the thread ends.
        while (!release && offset + kStep < bytes.size() / 2) {
            out.write(bytes.data() + offset, kStep);
            out.flush();
            offset += kStep;
            std::this_thread::sleep_for(20ms);
        }
        while (!release) std::this_thread::sleep_for(20ms);
        out.write(bytes.data() + offset, static_cast<std::streamsize>(bytes.size() - offset));
    });
    constexpr int kFresh = 30;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= kFresh; ++i) files.emplace_back("icon.png", "fresh" + std::to_string(i) + ".png");
    drop(files);

    const bool freshConverted =
        m_reports.waitForActivity([](const auto& activity) { return activity.size() >= kFresh; });
    // Read before release: until then, growing.png must be absent from the activity.
    const std::vector<HotFolderActivity> beforeRelease = m_reports.activity();
    const auto progressBeforeRelease = m_reports.progress();
    release = true;
    writer.join();
    ASSERT_TRUE(freshConverted);
    EXPECT_FALSE(sourceNames(beforeRelease).contains("growing.png"));
    // Not even tried: the scans until then handed out the fresh files alone.
    std::int64_t handedOut = 0;
    for (const auto& [completed, total] : progressBeforeRelease) {
        if (completed == 0) handedOut += total;
    }
    EXPECT_EQ(handedOut, kFresh);

    // After release, a later scan finds the completed file and converts it, making 31 entries in
    // all.
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= kFresh + 1; }));
    settle(*watcher);
    const auto activity = m_reports.activity();
    EXPECT_EQ(activity.size(), static_cast<std::size_t>(kFresh + 1));
    EXPECT_EQ(sourceNames(activity).size(), static_cast<std::size_t>(kFresh + 1));
    for (const HotFolderActivity& entry : activity) {
        EXPECT_FALSE(entry.error) << entry.sourceFileName << ": " << entry.error.value_or("");
    }
    EXPECT_EQ(destinationNames().size(), static_cast<std::size_t>(kFresh + 1));
    EXPECT_EQ(detectImageFormat(m_destination / "growing.jpg"), ImageFormat::jpeg);
    EXPECT_EQ(processedTable(folder).at("growing.png").sizeBytes, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(HotFolderWatcherTest, OnlyVisibleImageFilesOfTheFolderItselfAreConverted) {
    // Each of these must be skipped: a text file, two files whose content is not taken as a
    // convertible image (one of them named .png), a file in a subfolder, a hidden file, and a
    // symlink to an image outside the folder.
    test::writeFile(m_source / "notes.txt", "Rappel : exporter les photos du salon.\n");
    test::writeFile(m_source / "scan.tiff", std::string("II*\0", 4) + std::string(200, '\x10'));
    test::writeFile(m_source / "anim.gif", "GIF89a" + std::string(200, '\x01'));
    test::writeFile(m_source / "renamed.png", "GIF89a" + std::string(200, '\x01'));  // content counts, not the name
    std::filesystem::create_directories(m_source / "sub");
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", m_source / "sub/inner.png");
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", m_source / ".hidden.png");
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", m_dir / "elsewhere.png");
    std::filesystem::create_symlink(m_dir / "elsewhere.png", m_source / "link.png");
    drop({{"icon.png", "kept.png"}});

    const HotFolder folder = makeHotFolder();
    const auto watcher = watch(folder);
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }));
    settle(*watcher);

    // Only the plain visible file appears, in the activity, the destination and the table alike.
    EXPECT_EQ(sourceNames(m_reports.activity()), std::set<std::string>{"kept.png"});
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"kept.webp"});
    EXPECT_EQ(keys(processedTable(folder)), std::set<std::string>{"kept.png"});
}

TEST_F(HotFolderWatcherTest, OutputsOfOneScanGetDistinctNamesInFileBrowserOrder) {
    drop({{"landscape.png", "photo.png"}, {"landscape.jpg", "photo.jpg"}});
    const HotFolder folder = makeHotFolder();
    const auto watcher = watch(folder);
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 2; }));

    std::map<std::string, std::filesystem::path> outputs;
    for (const HotFolderActivity& entry : m_reports.activity()) {
        ASSERT_TRUE(entry.destination) << entry.error.value_or("");
        outputs[entry.sourceFileName] = *entry.destination;
    }
    // Both sources map to photo.webp. photo.jpg comes first in name order and keeps the plain
    // name, while photo.png gets "-2".
    EXPECT_EQ(outputs["photo.jpg"], m_destination / "photo.webp");
    EXPECT_EQ(outputs["photo.png"], m_destination / "photo-2.webp");
}

TEST_F(HotFolderWatcherTest, AReplacedFileIsConvertedAgainAndADeletedOneForgotten) {
    const HotFolder folder = makeHotFolder(ImageFormat::png);
    drop({{"icon.png", "a.png"}, {"icon.png", "b.png"}});
    const auto watcher = watch(folder);
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 2; }));
    settle(*watcher);

    // a.png is replaced by a different sample through a rename, giving the same name another size.
    drop({{"screenshot.png", "a.png"}});
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 3; }));
    settle(*watcher);
    const auto activity = m_reports.activity();
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_EQ(activity[2].sourceFileName, "a.png");
    // A file of an earlier scan is replaced, not given a new name.
    EXPECT_EQ(activity[2].destination, m_destination / "a.png");
    // The table now holds the new file's size, so the entry was rewritten rather than kept from
    // the first version.
    EXPECT_EQ(processedTable(folder).at("a.png").sizeBytes,
              static_cast<std::int64_t>(std::filesystem::file_size(m_source / "a.png")));

    // Deleting the source drops its table entry at the next scan, without any new activity report.
    std::filesystem::remove(m_source / "a.png");
    settle(*watcher);
    EXPECT_EQ(keys(processedTable(folder)), std::set<std::string>{"b.png"});
    EXPECT_EQ(m_reports.activity().size(), 3u);
}

TEST_F(HotFolderWatcherTest, AMissingProfileIsReportedAtEachScanAndNothingIsConverted) {
    // Clears any language set by an earlier test, so the error text comes from the default that
    // the comparisons below expect.
    Localization::setLanguage(std::nullopt);
    HotFolder folder = makeHotFolder();
    folder.profileName = "Disparu";
    // With format and quality cleared, the named profile is the only source of settings, so each
    // scan stops at its absence.
    folder.format.reset();
    folder.quality.reset();
    drop({{"icon.png", "one.png"}});
    const auto watcher = watch(folder);
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }));
    settle(*watcher);
    drop({{"icon.png", "two.png"}});
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 2; }));
    settle(*watcher);

    const auto activity = m_reports.activity();
    ASSERT_EQ(activity.size(), 2u);
    for (const HotFolderActivity& entry : activity) {
        // The error belongs to the scan, not to a file: sourceFileName is empty, and one.png stays
        // pending through the second scan.
        EXPECT_EQ(entry.error, "Profil introuvable : Disparu");
        EXPECT_EQ(entry.sourceFileName, "");
        EXPECT_FALSE(entry.destination);
    }
    // No progress pair and no destination folder: the scan stopped before handing out any file.
    EXPECT_TRUE(m_reports.progress().empty());
    EXPECT_FALSE(std::filesystem::exists(m_destination));
    EXPECT_TRUE(processedTable(folder).empty());

    // Once the profile exists, the files left pending are converted.
    saveExportProfiles({ExportProfile{Uuid::random(), "Disparu", ImageFormat::jpeg, 60, std::nullopt}});
    // Saving the profile does not bring a scan by itself; dropping three.png does. That scan
    // converts all three pending files, so five entries are two errors plus three conversions.
    drop({{"icon.png", "three.png"}});
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 5; }));
    settle(*watcher);
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"one.jpg", "three.jpg", "two.jpg"}));
}

TEST_F(HotFolderWatcherTest, StopDuringAPassLetsTheRunningConversionsFinishAndStartsNoOther) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= 8; ++i) files.emplace_back("landscape.png", "big" + std::to_string(i) + ".png");
    drop(files);
    const HotFolder folder = makeHotFolder(ImageFormat::avif, 60);
    auto watcher = std::make_unique<HotFolderWatcher>(folder);
    // A raw pointer, so the callback can stop the watcher that calls it without owning it.
    HotFolderWatcher* raw = watcher.get();
    // Stopped as the first conversion reports, before its place is given
    // to the next file: the others running then must still finish.
    watcher->setOnActivity([this, raw](const HotFolderActivity& entry) {
        // stop runs inside the activity callback, while the other conversions of the pass are
        // still running.
        raw->stop();
        m_reports.addActivity(entry);
    });
    ASSERT_TRUE(watcher->start());
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }));
    // The short sleep lets the conversions already running report before isScanning is polled.
    std::this_thread::sleep_for(100ms);
    while (watcher->isScanning()) std::this_thread::sleep_for(10ms);

    const auto activity = m_reports.activity();
    // As many conversions run at once as there are processors, capped at the eight files. With 4
    // processors, 4 start, all 4 finish after stop, and the other 4 never start.
    const auto atOnce = static_cast<std::size_t>(std::min(activeProcessorCount(), 8));
    EXPECT_EQ(activity.size(), atOnce);
    for (const HotFolderActivity& entry : activity) EXPECT_FALSE(entry.error) << entry.error.value_or("");
    EXPECT_EQ(destinationNames().size(), activity.size());
    EXPECT_EQ(processedTable(folder).size(), activity.size());
    EXPECT_TRUE(watcher->isStopped());
}

TEST_F(HotFolderWatcherTest, AFolderIsPolledOnlyWhenAskedOrWhenItsVolumeIsNotLocal) {
    // A missing profile reports at every scan that finds work: the count of
    // reports is the count of scans, with no change in the folder.
    HotFolder folder = makeHotFolder();
    folder.profileName = "Disparu";
    drop({{"icon.png", "waiting.png"}});

    {
        // Without polling and with no change in the folder, only the first scan runs: one report
        // in 1.5 seconds.
        const auto watcher = watch(folder);
        EXPECT_FALSE(watcher->isPolling());
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(m_reports.activity().size(), 1u);
    }
    // Polling every 200ms rescans the unchanged folder. Four more reports on top of the first show
    // at least four polled scans.
    const auto polled = watch(folder, 200ms);
    EXPECT_TRUE(polled->isPolling());
    EXPECT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 5; }));
    polled->stop();
    EXPECT_FALSE(polled->isPolling());

    // The workspace's own folder must be taken as local, or watching it would fall back to
    // polling.
    EXPECT_TRUE(HotFolderWatcher::isOnLocalVolume(m_source));
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "vfat"}) {
        EXPECT_TRUE(HotFolderWatcher::isLocalFileSystemType(type)) << type;
    }
    // Network and FUSE-backed types count as not local, while tmpfs and overlay count as local.
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "fuse.rclone", "9p"}) {
        EXPECT_FALSE(HotFolderWatcher::isLocalFileSystemType(type)) << type;
    }
}

TEST_F(HotFolderWatcherTest, AFileCopiedSlowlyFailsQuietlyUntilWholeAndIsThenConverted) {
    const HotFolder folder = makeHotFolder(ImageFormat::jpeg);
    const auto watcher = watch(folder);
    settle(*watcher);

    // One chunk a second, the file kept open: the scan its creation brings
    // finds a size that holds over the stability pause, and a PNG cut short.
    const std::string bytes = test::readFile(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "landscape.png");
    {
        std::ofstream out(m_source / "slow.png", std::ios::binary);
        // Three chunks one second apart: the size holds over the stability pause, so a scan may
        // try the truncated file before the rest arrives.
        const std::size_t step = bytes.size() / 3 + 1;
        for (std::size_t offset = 0; offset < bytes.size(); offset += step) {
            if (offset > 0) std::this_thread::sleep_for(1s);
            out.write(bytes.data() + offset, static_cast<std::streamsize>(std::min(step, bytes.size() - offset)));
            out.flush();
        }
    }
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }));
    settle(*watcher);

    const auto activity = m_reports.activity();
    // One entry, with no error: any attempt on the partial file went unreported, and the whole
    // file was converted later.
    ASSERT_EQ(activity.size(), 1u) << activity.back().error.value_or("");
    EXPECT_FALSE(activity[0].error) << activity[0].error.value_or("");
    EXPECT_EQ(detectImageFormat(m_destination / "slow.jpg"), ImageFormat::jpeg);
}

TEST_F(HotFolderWatcherTest, AFileThatCannotBeDecodedIsReportedOncePerVersion) {
    // Bytes that the watcher cannot decode, used for both files and for every version.
    const std::string damaged = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');
    const auto writeOld = [&](const std::string& name, const std::string& bytes) {
        test::writeFile(m_source / name, bytes);
        // Backdated by a minute, so the file counts as settled and is tried at the first scan.
        std::filesystem::last_write_time(m_source / name, std::filesystem::file_time_type::clock::now() - 1min);
    };
    // One long there, reported at once; one just written, which might still
    // be arriving: reported once it has stayed the same a while, with no
    // further change in the folder to bring a scan.
    writeOld("old.png", damaged);
    test::writeFile(m_source / "fresh.png", damaged);
    const HotFolder folder = makeHotFolder();
    const auto watcher = watch(folder);
    const auto failures = [](const std::vector<HotFolderActivity>& activity, const std::string& name) {
        return std::count_if(activity.begin(), activity.end(), [&](const HotFolderActivity& entry) {
            return entry.sourceFileName == name && entry.error;
        });
    };
    // The longer limit leaves fresh.png time to stay unchanged and be tried by a scan that no
    // change in the folder brings.
    ASSERT_TRUE(m_reports.waitForActivity(
        [&](const auto& activity) { return failures(activity, "old.png") > 0 && failures(activity, "fresh.png") > 0; },
        20s));
    // Later scans, each brought by a new file, leave both alone.
    for (const std::string name : {"one.png", "two.png"}) {
        drop({{"icon.png", name}});
        ASSERT_TRUE(m_reports.waitForActivity([&](const auto& activity) { return sourceNames(activity).contains(name); }));
        settle(*watcher);
    }
    // Each damaged version is reported once; the scans brought by one.png and two.png did not
    // report them again.
    EXPECT_EQ(failures(m_reports.activity(), "old.png"), 1);
    EXPECT_EQ(failures(m_reports.activity(), "fresh.png"), 1);

    // Another version is tried again, and reported again, once.
    writeOld("old.png", damaged + "more");
    ASSERT_TRUE(m_reports.waitForActivity([&](const auto& activity) { return failures(activity, "old.png") == 2; }));
    drop({{"icon.png", "four.png"}});
    ASSERT_TRUE(m_reports.waitForActivity([&](const auto& activity) { return sourceNames(activity).contains("four.png"); }));
    settle(*watcher);
    EXPECT_EQ(failures(m_reports.activity(), "old.png"), 2);
    EXPECT_EQ(failures(m_reports.activity(), "fresh.png"), 1);
    // Failed files never enter the processed table; only the converted ones are recorded.
    EXPECT_EQ(keys(processedTable(folder)), (std::set<std::string>{"four.png", "one.png", "two.png"}));
}

TEST_F(HotFolderWatcherTest, AFolderDeletedOrMovedAwayIsWatchedAgainOnceMadeAgain) {
    Localization::setLanguage(std::nullopt);
    const HotFolder folder = makeHotFolder();
    const auto watcher = watch(folder);
    settle(*watcher);

    // Removing the watched folder must be reported within 10s, as the folder is checked every
    // kFolderCheckInterval.
    std::filesystem::remove_all(m_source);
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return !activity.empty(); }, 10s));
    std::this_thread::sleep_for(HotFolderWatcher::kFolderCheckInterval + 300ms);  // still missing: no second report
    std::filesystem::create_directories(m_source);
    drop({{"icon.png", "back.png"}});
    ASSERT_TRUE(m_reports.waitForActivity([](const auto& activity) { return activity.size() >= 2; }, 10s));
    settle(*watcher);
    auto activity = m_reports.activity();
    ASSERT_EQ(activity.size(), 2u);
    // A folder-level error, so it carries no file name.
    EXPECT_EQ(activity[0].error, "Le dossier source est introuvable ou illisible : il ne peut pas être surveillé.");
    EXPECT_EQ(activity[0].sourceFileName, "");
    EXPECT_EQ(activity[1].sourceFileName, "back.png");
    EXPECT_FALSE(activity[1].error) << activity[1].error.value_or("");

    // Moved away and replaced at once: the new folder is the one watched,
    // what lands in the old one is none of the hot folder's business.
    std::filesystem::rename(m_source, m_dir / "moved");
    std::filesystem::create_directories(m_source);
    drop({{"icon.png", "again.png"}});
    ASSERT_TRUE(m_reports.waitForActivity(
        [](const auto& activity) { return sourceNames(activity).contains("again.png"); }, 10s));
    // stray.png lands in the moved folder after the switch, and one more check interval passes, so
    // a watch still on the old folder would have converted it.
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", m_dir / "moved/stray.png");
    std::this_thread::sleep_for(HotFolderWatcher::kFolderCheckInterval);
    settle(*watcher);
    // back.webp remains from before, but back.png left with the moved folder, so its entry is gone
    // from the table; stray.png was never converted.
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"again.webp", "back.webp"}));
    EXPECT_EQ(keys(processedTable(folder)), std::set<std::string>{"again.png"});
}

TEST_F(HotFolderWatcherTest, AFolderThatCannotBeWatchedDoesNotStart) {
    test::writeFile(m_dir / "plain-file", "x");
    // A missing path and a regular file both make start fail and leave the watcher stopped, with
    // no callbacks set.
    for (const std::filesystem::path& source : {m_dir / "missing", m_dir / "plain-file"}) {
        HotFolder folder = makeHotFolder();
        folder.sourceFolder = source;
        HotFolderWatcher watcher(folder);
        EXPECT_FALSE(watcher.start()) << source;
        EXPECT_TRUE(watcher.isStopped());
    }
}

}  // namespace
}  // namespace tessvane

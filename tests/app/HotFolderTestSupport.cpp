/*
 * Shared fixtures for the hot folder tests. WatcherReports collects a watcher's activity and
 * progress callbacks under one mutex and wakes waiters after each addition. HotFolderTest gives
 * each test its own source and staging folders inside the workspace. makeHotFolder points a folder
 * at these paths, and drop moves samples in through staging so that each one appears whole.
 * destinationNames and processedTable then let a test check what came out and what was recorded.
 */
#include "app/HotFolderTestSupport.h"

#include <algorithm>

namespace tessvane::test {

void WatcherReports::addActivity(const HotFolderActivity& entry) {
    {
        // The lock is released before notify_all, so a waiter woken in waitForActivity can take
        // the mutex at once.
        const std::lock_guard lock(m_mutex);
        m_activity.push_back(entry);
    }
    m_changed.notify_all();
}

void WatcherReports::addProgress(std::int64_t completed, std::int64_t total) {
    {
        const std::lock_guard lock(m_mutex);
        m_progress.emplace_back(completed, total);
    }
    m_changed.notify_all();
}

std::vector<HotFolderActivity> WatcherReports::activity() const {
    // A copy taken under the lock, so a test can read it while watcher threads keep appending.
    const std::lock_guard lock(m_mutex);
    return m_activity;
}

std::vector<std::pair<std::int64_t, std::int64_t>> WatcherReports::progress() const {
    const std::lock_guard lock(m_mutex);
    return m_progress;
}

bool WatcherReports::waitForActivity(const std::function<bool(const std::vector<HotFolderActivity>&)>& condition,
                                     std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // The condition is checked under the lock before any wait and after each wakeup, so one that
    // already holds returns at once; false only if the limit passes while it still fails.
    return m_changed.wait_for(lock, limit, [&] { return condition(m_activity); });
}

void HotFolderTest::SetUp() {
    WorkspaceTest::SetUp();
    m_source = m_dir / "source";
    m_destination = m_dir / "destination";
    std::filesystem::create_directories(m_source);
    // The destination is left for the watcher to create; one test checks that it stays absent when
    // nothing is converted.
    std::filesystem::create_directories(m_dir / "staging");
}

HotFolder HotFolderTest::makeHotFolder(ImageFormat format, double quality) const {
    HotFolder folder;
    folder.id = Uuid::random();
    folder.name = "Arrivées";
    folder.sourceFolder = m_source;
    folder.destinationFolder = m_destination;
    folder.format = format;
    folder.quality = quality;
    return folder;
}

void HotFolderTest::drop(const std::vector<std::pair<std::string, std::string>>& sampleAndName) const {
    for (const auto& [sample, name] : sampleAndName) {
        std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / sample, m_dir / "staging" / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Every copy is finished before the first rename, so the files arrive close together and each
    // is already whole when it appears.
    for (const auto& [sample, name] : sampleAndName) {
        std::filesystem::rename(m_dir / "staging" / name, m_source / name);
    }
}

std::vector<std::string> HotFolderTest::destinationNames() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a destination that does not exist yet gives an empty list
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(m_destination, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted so that tests can compare against a fixed vector whatever the directory order.
    std::sort(names.begin(), names.end());
    return names;
}

HotFolderProcessedTable HotFolderTest::processedTable(const HotFolder& folder) {
    return HotFolderProcessedStore::folderState(folder.id.toString());
}

}  // namespace tessvane::test

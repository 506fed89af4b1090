#pragma once

#include "app/AppTestSupport.h"
#include "storage/HotFolder.h"
#include "storage/HotFolderProcessedStore.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessvane::test {

// What a watcher reported, from whichever thread it reported it.
class WatcherReports {
public:
    void addActivity(const HotFolderActivity& entry);
    void addProgress(std::int64_t completed, std::int64_t total);

    std::vector<HotFolderActivity> activity() const;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress() const;
    // Waits (without an event loop: watchers report from their own threads)
    // until the condition holds over the activity; false after `limit`.
    bool waitForActivity(const std::function<bool(const std::vector<HotFolderActivity>&)>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<HotFolderActivity> m_activity;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_progress;
};

// A hot folder over two folders of the test's own.
class HotFolderTest : public WorkspaceTest {
protected:
    void SetUp() override;

    HotFolder makeHotFolder(ImageFormat format = ImageFormat::webp, double quality = 70) const;
    // Puts copies of samples into the source folder all at once: each is
    // written beside it and renamed in, as a file manager's move does.
    void drop(const std::vector<std::pair<std::string, std::string>>& sampleAndName) const;
    std::vector<std::string> destinationNames() const;
    static HotFolderProcessedTable processedTable(const HotFolder& folder);

    std::filesystem::path m_source;
    std::filesystem::path m_destination;
};

}  // namespace tessvane::test

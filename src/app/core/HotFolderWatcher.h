#pragma once

#include "app/core/EncodeAdmission.h"
#include "storage/HotFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

class QThread;

namespace tessvane {

// Watches one hot folder's source folder from a thread of its own. When the
// folder's entries change (and, on a volume that is not local, every 30 s)
// it lists the folder, converts the images that are new or changed since
// their last conversion and that have finished being written, in parallel,
// into the destination folder, and remembers them in the processed-file
// table. Everything it knows across scans lives in that table.
//
// A source folder that goes away is reported once in the activity and
// watched again as soon as a folder of that path is back; its files are then
// scanned.
//
// Scans of one watcher run one after the other on its thread; conversions
// run on a pool shared by every watcher, at most one per core per scan, and
// within the app's encoding capacity when an admission is given.
class HotFolderWatcher {
public:
    using ActivityHandler = std::function<void(const HotFolderActivity&)>;
    using ProgressHandler = std::function<void(std::int64_t completed, std::int64_t total)>;

    // A burst of changes gives one scan, this long after the last one.
    static constexpr std::chrono::milliseconds kDebounceDelay{500};
    static constexpr std::chrono::milliseconds kPollInterval{30'000};
    // A file modified at least this long ago is taken as complete ...
    static constexpr std::chrono::milliseconds kStableAge{2'000};
    // ... a newer one only if its size and date hold over this pause, which
    // a scan takes once for all its newer files.
    static constexpr std::chrono::milliseconds kStabilityPause{300};
    // A conversion that fails on a file modified more recently than this, or
    // on a file whose same size and date failed less than this long before,
    // is taken for a file still arriving: it is retried without a word. A
    // failure past that is reported once, and the file is left alone until
    // it changes.
    static constexpr std::chrono::milliseconds kIncompleteAge{5'000};
    // How often the watcher looks whether its folder is still the one it
    // watches: a folder deleted (or moved away, or covered by a mount) and
    // made again is watched again within this time.
    static constexpr std::chrono::milliseconds kFolderCheckInterval{1'000};

    // Nothing starts before start(). With an interval, the folder is polled
    // at that interval whatever its volume.
    explicit HotFolderWatcher(HotFolder hotFolder,
                              std::optional<std::chrono::milliseconds> pollIntervalOverride = std::nullopt);
    // Stops watching, stops the conversions still running (what they leave
    // unfinished stays pending for the next run) and waits for the thread.
    ~HotFolderWatcher();
    HotFolderWatcher(const HotFolderWatcher&) = delete;
    HotFolderWatcher& operator=(const HotFolderWatcher&) = delete;

    const HotFolder& hotFolder() const { return m_hotFolder; }

    // Set before start(). Called from the watcher's threads, never from the
    // main thread, one call at a time.
    void setOnActivity(ActivityHandler handler) { m_onActivity = std::move(handler); }
    void setOnProgress(ProgressHandler handler) { m_onProgress = std::move(handler); }
    // Set before start(): conversions then also wait for a share of the
    // app's encoding capacity.
    void setAdmission(EncodeAdmission admission) { m_admission = std::move(admission); }

    // Starts watching (again, from a clean state) and schedules a first scan
    // for the files already there. False when the source folder cannot be
    // watched (missing, not a folder, unreadable); the watcher is then
    // stopped.
    bool start();
    // Ends watching; any thread, any number of times. A scan under way
    // finishes and records the conversions it has handed out, and hands out
    // no more.
    void stop();
    bool isStopped() const;
    // Whether the running watch polls the folder (a volume that is not
    // local, or an interval override).
    bool isPolling() const;
    // Whether a scan is under way (a stopped watcher may still finish one).
    bool isScanning() const { return m_isScanning.load(); }

    // Whether a folder lies on a volume whose changes this machine may not
    // hear of (network and user-space file systems): those are polled.
    static bool isOnLocalVolume(const std::filesystem::path& folder);
    // The same from a file-system type as the mount table names it.
    static bool isLocalFileSystemType(std::string_view type);

private:
    class Worker;
    friend class Worker;

    HotFolder m_hotFolder;
    std::optional<std::chrono::milliseconds> m_pollIntervalOverride;
    ActivityHandler m_onActivity;
    ProgressHandler m_onProgress;
    EncodeAdmission m_admission;

    mutable std::mutex m_stateLock;
    bool m_isStopped = true;     // guarded by m_stateLock
    bool m_isPolling = false;    // guarded by m_stateLock
    std::stop_source m_abandon;  // destruction: running conversions stop too
    std::atomic<bool> m_isScanning{false};

    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace tessvane

#pragma once

// moc 6.4 cannot parse the C++20 concepts these headers pull in, and needs
// nothing from them.
#ifndef Q_MOC_RUN
#include "app/core/EncodeAdmission.h"
#include "app/core/HotFolderWatcher.h"
#include "common/WriteGuard.h"
#include "storage/HotFolder.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#endif

class QSocketNotifier;

namespace tessvane {

// The app's owner of the hot folders: the list and its file, one running
// watcher per enabled hot folder that can run, the activity log and the
// progress of the scans under way. A folder that cannot run (same source and
// destination, a source that cannot be watched) is logged once, until it is
// disabled and enabled again or starts. Everything is re-examined when the
// mounted volumes change, so a folder on a disk plugged in later starts then.
// Main thread only.
class HotFoldersManager : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kActivityLogLimit = 100;

    struct Options {
        // Shares of the app's encoding capacity for the conversions.
        EncodeAdmission admission;
        // Polling at this interval on every volume; the app polls only
        // volumes that are not local, every 30 s.
        std::optional<std::chrono::milliseconds> pollIntervalOverride;
    };

    explicit HotFoldersManager(QObject* parent = nullptr);
    explicit HotFoldersManager(Options options, QObject* parent = nullptr);
    // Stops every watcher; conversions still running are stopped too.
    ~HotFoldersManager() override;

    const std::vector<HotFolder>& hotFolders() const { return m_hotFolders; }
    // Replaces the list and saves it; the watchers are left as they are.
    void setHotFolders(std::vector<HotFolder> hotFolders);

    // Newest first.
    const std::vector<HotFolderActivity>& recentActivity() const { return m_recentActivity; }
    void setRecentActivity(std::vector<HotFolderActivity> activity);

    // The scans under way, by hot folder.
    const std::map<Uuid, HotFolderProgress>& progress() const { return m_progress; }

    // Adds the hot folder, or replaces the one with its identity; saves;
    // applies the watchers.
    void upsert(const HotFolder& hotFolder);
    // Removes the hot folder and forgets the files it converted; saves;
    // applies the watchers.
    void deleteHotFolder(const HotFolder& hotFolder);

    // Starts, keeps, restarts and stops watchers so that exactly the enabled
    // hot folders that can run have one, each with its current settings.
    void applyWatchers();

    // Why a hot folder cannot run, in the user's language: its source and
    // destination are one folder (also through a symbolic link), or its
    // source cannot be read. Nothing when it can. (A cycle through other hot
    // folders is found by applyWatchers, which sees them all.)
    static std::optional<std::string> problemWith(const HotFolder& hotFolder);

    // The running watcher of a hot folder, or none.
    const HotFolderWatcher* watcher(const Uuid& id) const;
    std::size_t watcherCount() const { return m_watchers.size(); }

    // Adds an entry at the front of the log, which keeps the newest 100.
    void recordActivity(HotFolderActivity entry);

Q_SIGNALS:
    void hotFoldersChanged();
    void recentActivityChanged();
    void progressChanged();

private:
    struct RunningWatcher {
        std::unique_ptr<HotFolderWatcher> watcher;
        std::uint64_t serial = 0;  // tells its reports from those of the watcher it replaced
        // The images waiting in a watched folder are its sources: no writer
        // of the process replaces them while it runs.
        WriteGuard::Lease sourceProtection;
    };

    void persist();
    void noteNotStarted(const HotFolder& hotFolder, std::string message);
    void updateProgress(const Uuid& id, std::uint64_t serial, std::int64_t completed, std::int64_t total);
    void eraseProgress(const Uuid& id);
    // A stopped watcher finishes its scan on its own thread; it is let go
    // once that is over, without holding up the main thread.
    void retire(std::unique_ptr<HotFolderWatcher> watcher);
    void releaseIdleRetired();
    void watchMountTable();

    Options m_options;
    std::vector<HotFolder> m_hotFolders;
    std::vector<HotFolderActivity> m_recentActivity;
    std::map<Uuid, HotFolderProgress> m_progress;
    std::map<Uuid, RunningWatcher> m_watchers;
    std::set<Uuid> m_unstartedHotFolderIDs;
    std::uint64_t m_nextSerial = 1;
    std::vector<std::unique_ptr<HotFolderWatcher>> m_retired;
    QTimer m_retiredSweep;
    int m_mountTable = -1;
    QSocketNotifier* m_mountNotifier = nullptr;
};

}  // namespace tessvane

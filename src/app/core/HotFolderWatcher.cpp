#include "app/core/HotFolderWatcher.h"

#include "app/core/MainThread.h"
#include "common/FileDescriptor.h"
#include "common/Localization.h"
#include "common/LocalizedError.h"
#include "common/Paths.h"
#include "common/System.h"
#include "common/Text.h"
#include "engine/ImageCompressor.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/ExportFilenameAllocator.h"
#include "storage/ExportProfileResolver.h"
#include "storage/HotFolderProcessedStore.h"

#include <QByteArray>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStorageInfo>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessvane {

namespace {

using Clock = std::chrono::system_clock;

// Every change of the folder's entries, and the end of a write: a file that
// was still being copied during a scan brings the next one when it is
// closed, so it is never left behind.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Conversions of every hot folder share one pool, below the main thread's
// priority; each scan bounds its own share of it.
QThreadPool& conversionPool() {
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(std::max(4, 4 * activeProcessorCount()));
        pool.setExpiryTimeout(30'000);
        return true;
    }();
    (void)configured;
    return pool;
}

struct ListedFile {
    std::string name;
    std::filesystem::path path;
    std::int64_t size = 0;
    Clock::time_point modificationDate;
};

Clock::time_point modificationDateOf(const struct stat& status) {
    using namespace std::chrono;
    return Clock::time_point(duration_cast<Clock::duration>(seconds(status.st_mtim.tv_sec) +
                                                            nanoseconds(status.st_mtim.tv_nsec)));
}

// Dates come back from the stored table through seconds held in a double,
// which keeps a little better than a microsecond: closer than that is the
// same date.
bool sameDate(Clock::time_point a, Clock::time_point b) {
    const auto difference = a > b ? a - b : b - a;
    return difference < std::chrono::microseconds(1);
}

bool isUnchanged(const HotFolderProcessedTable& table, const ListedFile& file) {
    const auto it = table.find(file.name);
    return it != table.end() && it->second.sizeBytes == file.size &&
           sameDate(it->second.modificationDate, file.modificationDate);
}

// Lists the folder's visible regular files; nothing when it cannot be read.
std::optional<std::vector<ListedFile>> listFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<ListedFile> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        const std::filesystem::path& path = it->path();
        std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') continue;
        struct stat status {};
        // Symbolic links, folders and devices are not files of the folder.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        files.push_back({std::move(name), path, static_cast<std::int64_t>(status.st_size), modificationDateOf(status)});
    }
    if (error) return std::nullopt;
    return files;
}

// Whether the file still has the size and date it was listed with.
bool isAsListed(const ListedFile& file) {
    struct stat status {};
    if (::lstat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return static_cast<std::int64_t>(status.st_size) == file.size &&
           sameDate(modificationDateOf(status), file.modificationDate);
}

// Which folder a path names: one deleted and made again, or covered by a
// mount, is another.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The folder at the path, when there is one the watcher can list.
std::optional<FolderIdentity> watchableFolder(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    if (::access(path.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    return FolderIdentity{status.st_dev, status.st_ino};
}

// A file still being written is left for a later scan: it is complete once
// it has not changed for a while, or its size and date hold over a short
// pause. The recent files of a scan share that one pause, so that a folder
// of photos copied at once waits for it once rather than once a photo.
// Nothing when the watcher stopped during the pause.
std::optional<std::vector<ListedFile>> completeFiles(std::vector<ListedFile> files,
                                                     const std::function<bool()>& isStopped) {
    const Clock::time_point now = Clock::now();
    const auto isRecent = [&](const ListedFile& file) {
        return now - file.modificationDate < HotFolderWatcher::kStableAge;
    };
    if (std::none_of(files.begin(), files.end(), isRecent)) return files;
    std::this_thread::sleep_for(HotFolderWatcher::kStabilityPause);
    if (isStopped()) return std::nullopt;
    // A size that moved is a file still being copied; a date that moved
    // alone is one written in place, whose listed version would only bring
    // a second conversion. Either is closed later, which brings a new scan.
    std::erase_if(files, [&](const ListedFile& file) { return isRecent(file) && !isAsListed(file); });
    return files;
}

struct Candidate {
    ListedFile file;
    std::string destinationFilename;
};

// One scan's conversions in flight: a bounded number at a time, their
// results serialised, and a count the scan waits on.
struct ScanRun {
    explicit ScanRun(int slots, std::int64_t total) : freeSlots(slots), total(total) {}

    std::mutex slotsLock;
    std::condition_variable slotsChanged;
    int freeSlots;    // guarded by slotsLock
    int running = 0;  // guarded by slotsLock

    std::mutex resultsLock;
    HotFolderProcessedTable newEntries;  // guarded by resultsLock
    std::int64_t completed = 0;          // guarded by resultsLock
    bool retryQuietly = false;           // guarded by resultsLock: a failure left unreported for now
    const std::int64_t total;

    void takeSlot() {
        std::unique_lock lock(slotsLock);
        slotsChanged.wait(lock, [&] { return freeSlots > 0; });
        --freeSlots;
        ++running;
    }
    void giveSlotBack() {
        {
            const std::lock_guard lock(slotsLock);
            ++freeSlots;
            --running;
        }
        slotsChanged.notify_all();
    }
    void waitForAll() {
        std::unique_lock lock(slotsLock);
        slotsChanged.wait(lock, [&] { return running == 0; });
    }
};

}  // namespace

class HotFolderWatcher::Worker : public QObject {
public:
    explicit Worker(HotFolderWatcher& owner)
        : m_owner(owner),
          m_debounce(new QTimer(this)),
          m_poll(new QTimer(this)),
          m_retry(new QTimer(this)),
          m_folderCheck(new QTimer(this)) {
        m_debounce->setSingleShot(true);
        m_debounce->setTimerType(Qt::PreciseTimer);
        m_poll->setTimerType(Qt::PreciseTimer);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, [this] {
            if (!m_owner.isStopped()) scanOnce();
        });
        connect(m_folderCheck, &QTimer::timeout, this, [this] { checkFolder(); });
        connect(m_debounce, &QTimer::timeout, this, [this] {
            if (!m_owner.isStopped()) scanOnce();
        });
        // A poll scans at once: the interval is the wait.
        connect(m_poll, &QTimer::timeout, this, [this] {
            if (!m_owner.isStopped()) scanOnce();
        });
    }

    void attach(FileDescriptor watch, int watchDescriptor, std::optional<std::chrono::milliseconds> pollInterval) {
        detach();
        m_watch = std::move(watch);
        m_watchDescriptor = watchDescriptor;
        m_watchedFolder = watchableFolder(m_owner.m_hotFolder.sourceFolder);
        m_missingReported = false;
        m_notifier = std::make_unique<QSocketNotifier>(m_watch.get(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            if (drainEvents()) checkFolder();
            scheduleScan();
        });
        // The kernel tells of a folder deleted or moved away, but nothing
        // tells of a folder made again at its path, nor of a mount covering it.
        m_folderCheck->start(kFolderCheckInterval);
        if (pollInterval) m_poll->start(*pollInterval);
        scheduleScan();
    }

    void detach() {
        m_notifier.reset();
        m_watch.reset();
        m_watchDescriptor = -1;
        m_poll->stop();
        m_debounce->stop();
        m_retry->stop();
        m_folderCheck->stop();
        const std::lock_guard lock(m_failuresLock);
        m_failures.clear();  // a new start tries every file once more
    }

private:
    // A failed version of a source file.
    struct Failure {
        std::int64_t size = 0;
        Clock::time_point modificationDate;
        Clock::time_point firstFailure;
        bool reported = false;
    };

    // Reads the pending events; true when the folder's watch is gone or no
    // longer names the folder at the source path.
    bool drainEvents() {
        bool lost = false;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(m_watch.get(), buffer, sizeof buffer)) > 0) {
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;) {
                struct inotify_event event {};
                std::memcpy(&event, buffer + offset, sizeof event);
                if (event.wd == m_watchDescriptor) {
                    if (event.mask & IN_IGNORED) m_watchDescriptor = -1;
                    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) lost = true;
                }
                offset += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        return lost;
    }

    // Watches the folder now at the source path, if it is not the one
    // watched already; reports once that there is none.
    void checkFolder() {
        if (m_owner.isStopped()) return;
        const std::filesystem::path& path = m_owner.m_hotFolder.sourceFolder;
        const std::optional<FolderIdentity> folder = watchableFolder(path);
        if (folder && m_watchDescriptor >= 0 && folder == m_watchedFolder) return;
        if (m_watchDescriptor >= 0) ::inotify_rm_watch(m_watch.get(), m_watchDescriptor);
        m_watchDescriptor = folder ? ::inotify_add_watch(m_watch.get(), path.c_str(), kWatchMask) : -1;
        if (m_watchDescriptor >= 0) {
            // What was copied into the new folder before its watch began.
            m_watchedFolder = folder;
            m_missingReported = false;
            scheduleScan();
            return;
        }
        m_watchedFolder.reset();
        if (m_missingReported) return;
        m_missingReported = true;
        if (m_owner.m_onActivity) {
            m_owner.m_onActivity(HotFolderActivity{
                Uuid::random(), m_owner.m_hotFolder.name, {}, std::nullopt, Clock::now(),
                Localization::format("settings.hotFolders.unreadableSource",
                                     "Le dossier source est introuvable ou illisible : il ne peut pas être "
                                     "surveillé.")});
        }
    }

    // A version of a file that failed for good is not tried again.
    bool failedForGood(const ListedFile& file) {
        const std::lock_guard lock(m_failuresLock);
        const auto it = m_failures.find(file.name);
        return it != m_failures.end() && it->second.reported && it->second.size == file.size &&
               sameDate(it->second.modificationDate, file.modificationDate);
    }

    // Whether a failed conversion is to be reported. A file still arriving
    // (one that changed since it was listed, was modified moments ago, or
    // whose same version failed only moments ago) fails to decode until it
    // is whole: it is retried quietly. Any other failure is reported once
    // for the file's version.
    bool reportsFailure(const ListedFile& file) {
        if (!isAsListed(file)) return false;
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(m_failuresLock);
        Failure& failure = m_failures[file.name];
        if (failure.size != file.size || !sameDate(failure.modificationDate, file.modificationDate) ||
            failure.firstFailure == Clock::time_point{}) {
            failure = Failure{file.size, file.modificationDate, now, false};
        }
        if (now - file.modificationDate < kIncompleteAge && now - failure.firstFailure < kIncompleteAge) {
            return false;
        }
        failure.reported = true;
        return true;
    }

    void forgetFailure(const std::string& name) {
        const std::lock_guard lock(m_failuresLock);
        m_failures.erase(name);
    }

    void scheduleScan() {
        if (m_owner.isStopped()) return;
        m_debounce->start(kDebounceDelay);
    }

    void scanOnce();
    void convert(const std::shared_ptr<ScanRun>& run, Candidate candidate, const ResolvedExportSettings& settings,
                 const std::filesystem::path& destination, int threads);

    HotFolderWatcher& m_owner;
    QTimer* m_debounce;
    QTimer* m_poll;
    QTimer* m_retry;  // brings the retry of files that failed while arriving
    QTimer* m_folderCheck;
    FileDescriptor m_watch;              // the inotify instance
    int m_watchDescriptor = -1;          // the folder's watch in it; -1 while the folder is away
    std::optional<FolderIdentity> m_watchedFolder;
    bool m_missingReported = false;
    std::unique_ptr<QSocketNotifier> m_notifier;

    std::mutex m_failuresLock;               // conversions fail on the pool's threads
    std::map<std::string, Failure> m_failures;  // by source name; guarded by m_failuresLock
};

void HotFolderWatcher::Worker::scanOnce() {
    m_owner.m_isScanning = true;
    const struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_owner.m_isScanning};
    const HotFolder& folder = m_owner.m_hotFolder;
    const std::optional<std::vector<ListedFile>> listed = listFolder(folder.sourceFolder);
    if (!listed) return;

    const std::string folderID = folder.id.toString();
    const HotFolderProcessedTable processed = HotFolderProcessedStore::folderState(folderID);
    std::set<std::string> seen;
    std::vector<ListedFile> images;
    for (const ListedFile& file : *listed) {
        seen.insert(file.name);
        // The cheap comparison first: an unchanged file is never opened.
        if (isUnchanged(processed, file)) continue;
        if (failedForGood(file)) continue;
        if (!detectImageFormat(file.path)) continue;
        if (m_owner.isStopped()) return;
        images.push_back(file);
    }
    std::optional<std::vector<ListedFile>> complete =
        completeFiles(std::move(images), [this] { return m_owner.isStopped(); });
    if (!complete) return;
    std::vector<Candidate> candidates;
    for (ListedFile& file : *complete) candidates.push_back({std::move(file), {}});
    std::vector<std::string> staleNames;
    for (const auto& [name, entry] : processed) {
        if (!seen.contains(name)) staleNames.push_back(name);
    }
    const auto forgetStale = [&](HotFolderProcessedTable& table) {
        for (const std::string& name : staleNames) table.erase(name);
    };
    {
        const std::lock_guard lock(m_failuresLock);
        std::erase_if(m_failures, [&](const auto& failure) { return !seen.contains(failure.first); });
    }
    if (candidates.empty()) {
        if (!staleNames.empty()) HotFolderProcessedStore::update(folderID, forgetStale);
        return;
    }

    ResolvedExportSettings settings;
    try {
        settings = ExportProfileResolver::resolve(folder.profileName, folder.quality, folder.format,
                                                  folder.destinationFolder);
    } catch (const LocalizedError& error) {
        // The files stay pending: the folder works again once the profile
        // is back or the hot folder names another.
        if (m_owner.m_onActivity) {
            m_owner.m_onActivity(HotFolderActivity{Uuid::random(), folder.name, {}, std::nullopt, Clock::now(),
                                                   error.localizedDescription()});
        }
        return;
    }
    const std::filesystem::path destination = settings.outputDirectory.value_or(folder.destinationFolder);
    std::error_code ignored;
    std::filesystem::create_directories(destination, ignored);  // failures show in each conversion

    const FileBrowserOrder order;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) { return order(a.file.name, b.file.name); });
    std::vector<std::string> sourcePaths;
    for (const Candidate& candidate : candidates) sourcePaths.push_back(candidate.file.path.string());
    ExportFilenameAllocator allocator = ExportFilenameAllocator::forBatch(sourcePaths, destination);
    for (Candidate& candidate : candidates) {
        candidate.destinationFilename = allocator.filename(baseNameWithoutExtension(candidate.file.path.string()),
                                                           fileExtension(settings.format));
    }

    const int limit = std::max(1, activeProcessorCount());
    const auto total = static_cast<std::int64_t>(candidates.size());
    // The cores go to the conversions running together; a scan of one
    // large file gives it all of them.
    const int threads = std::max(1, activeProcessorCount() / static_cast<int>(std::min<std::int64_t>(limit, total)));
    auto run = std::make_shared<ScanRun>(limit, total);
    if (m_owner.m_onProgress) m_owner.m_onProgress(0, total);
    for (Candidate& candidate : candidates) {
        if (m_owner.isStopped()) break;
        run->takeSlot();
        if (m_owner.isStopped()) {
            run->giveSlotBack();
            break;
        }
        convert(run, std::move(candidate), settings, destination, threads);
    }
    run->waitForAll();

    HotFolderProcessedTable newEntries;
    bool retryQuietly = false;
    {
        const std::lock_guard lock(run->resultsLock);
        newEntries = std::move(run->newEntries);
        retryQuietly = run->retryQuietly;
    }
    // No event may come for a file that stopped changing: the retry then
    // either converts it whole or reports it. A little after the grace, so
    // that the retry is past it.
    if (retryQuietly && !m_owner.isStopped() && !m_retry->isActive()) {
        m_retry->start(kIncompleteAge + kDebounceDelay);
    }
    // The conversions are already in the journal; this saves them into the
    // table whole, along with the stale names.
    if (!newEntries.empty() || !staleNames.empty()) {
        HotFolderProcessedStore::update(folderID, [&](HotFolderProcessedTable& table) {
            forgetStale(table);
            for (auto& [name, entry] : newEntries) table.insert_or_assign(name, entry);
        });
    }
}

void HotFolderWatcher::Worker::convert(const std::shared_ptr<ScanRun>& run, Candidate candidate,
                                       const ResolvedExportSettings& settings,
                                       const std::filesystem::path& destination, int threads) {
    HotFolderWatcher& owner = m_owner;  // outlives the scan, which waits for this work
    Worker& worker = *this;              // so does the worker
    conversionPool().start([&owner, &worker, run, candidate = std::move(candidate), settings, destination, threads] {
        runBelowMainThread();
        if (!owner.isStopped()) {
            const std::string folderID = owner.m_hotFolder.id.toString();
            const HotFolderProcessedEntry version{candidate.file.size, candidate.file.modificationDate};
            CompressOptions options;
            options.threads = threads;
            // stop() lets a started conversion finish; only the watcher's
            // end stops it.
            options.stopToken = owner.m_abandon.get_token();
            if (owner.m_admission) {
                options.admission = [admission = owner.m_admission, stop = options.stopToken](std::uint64_t bytes) {
                    return admission(bytes, stop);
                };
            }
            HotFolderProcessedStore::beginConversion(folderID, candidate.file.name, version,
                                                     destination / candidate.destinationFilename);
            const ImageCompressionResult result =
                ImageCompressor::compress(candidate.file.path.string(), destination, settings.format,
                                          settings.quality, candidate.destinationFilename, options);
            // Recorded before it is reported: a process killed from here on
            // does not convert the file again.
            HotFolderProcessedStore::endConversion(folderID, candidate.file.name, version,
                                                   !result.cancelled && !result.error);
            const bool reported = !result.cancelled && (!result.error || worker.reportsFailure(candidate.file));
            if (!result.cancelled) {
                const std::lock_guard lock(run->resultsLock);
                if (reported && owner.m_onActivity) {
                    std::optional<std::filesystem::path> output;
                    if (result.destination) output = std::filesystem::path(*result.destination);
                    owner.m_onActivity(HotFolderActivity{Uuid::random(), owner.m_hotFolder.name, candidate.file.name,
                                                         output, Clock::now(), result.error});
                }
                if (!result.error) {
                    run->newEntries.insert_or_assign(candidate.file.name, version);
                    worker.forgetFailure(candidate.file.name);
                } else if (!reported) {
                    run->retryQuietly = true;
                }
                ++run->completed;
                if (owner.m_onProgress) owner.m_onProgress(run->completed, run->total);
            }
        }
        run->giveSlotBack();
    });
}

HotFolderWatcher::HotFolderWatcher(HotFolder hotFolder, std::optional<std::chrono::milliseconds> pollIntervalOverride)
    : m_hotFolder(std::move(hotFolder)), m_pollIntervalOverride(pollIntervalOverride), m_thread(std::make_unique<QThread>()) {
    // Thread names are cut at 15 bytes by the kernel; the full label helps
    // in a debugger all the same.
    m_thread->setObjectName(QStringLiteral("org.tessvane.Tessvane.hotFolderWatcher.") +
                            QString::fromStdString(m_hotFolder.id.toString()));
    m_worker = new Worker(*this);
    m_worker->moveToThread(m_thread.get());
    // The worker's notifier and timers must go on their own thread: deleted
    // there, as the thread's last act.
    Worker* worker = m_worker;
    QObject::connect(m_thread.get(), &QThread::finished, [worker] { delete worker; });
    m_thread->start();
}

HotFolderWatcher::~HotFolderWatcher() {
    stop();
    m_abandon.request_stop();
    m_thread->quit();
    m_thread->wait();
}

bool HotFolderWatcher::start() {
    stop();
    FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.isValid()) return false;
    const int watchDescriptor = ::inotify_add_watch(watch.get(), m_hotFolder.sourceFolder.c_str(), kWatchMask);
    if (watchDescriptor < 0) return false;
    // Watching a folder needs only its read right; listing it needs both.
    if (::access(m_hotFolder.sourceFolder.c_str(), R_OK | X_OK) != 0) return false;

    std::optional<std::chrono::milliseconds> pollInterval = m_pollIntervalOverride;
    if (!pollInterval && !isOnLocalVolume(m_hotFolder.sourceFolder)) pollInterval = kPollInterval;
    {
        const std::lock_guard lock(m_stateLock);
        m_isStopped = false;
        m_isPolling = pollInterval.has_value();
    }
    auto handed = std::make_shared<FileDescriptor>(std::move(watch));
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker,
        [worker, handed, watchDescriptor, pollInterval] {
            worker->attach(std::move(*handed), watchDescriptor, pollInterval);
        },
        Qt::QueuedConnection);
    return true;
}

void HotFolderWatcher::stop() {
    {
        const std::lock_guard lock(m_stateLock);
        if (m_isStopped) return;
        m_isStopped = true;
        m_isPolling = false;
    }
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker] { worker->detach(); }, Qt::QueuedConnection);
}

bool HotFolderWatcher::isStopped() const {
    const std::lock_guard lock(m_stateLock);
    return m_isStopped;
}

bool HotFolderWatcher::isPolling() const {
    const std::lock_guard lock(m_stateLock);
    return m_isPolling;
}

bool HotFolderWatcher::isOnLocalVolume(const std::filesystem::path& folder) {
    const QStorageInfo storage(QString::fromStdString(folder.string()));
    // A volume the system cannot describe is polled: better a scan too many
    // than a folder never seen to change.
    if (!storage.isValid() || !storage.isReady()) return false;
    return isLocalFileSystemType(storage.fileSystemType().toStdString());
}

bool HotFolderWatcher::isLocalFileSystemType(std::string_view type) {
    static constexpr std::array<std::string_view, 14> kNetworkTypes = {
        "nfs", "nfs4", "cifs", "smb", "smb2", "smb3", "smbfs", "sshfs", "9p", "afs", "ceph", "glusterfs", "davfs", "ncpfs"};
    // User-space file systems (fuse.sshfs, fuse.rclone, ...) may sit on
    // anything, a remote server included.
    if (type.starts_with("fuse")) return false;
    return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) == kNetworkTypes.end();
}

}  // namespace tessvane

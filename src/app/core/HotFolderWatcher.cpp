#include "app/core/HotFolderWatcher.h"

#include "app/core/MainThread.h"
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

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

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

std::optional<std::int64_t> currentSize(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

// A file still being written is left for a later scan: it is complete once
// it has not changed for a while, or its size holds over a short pause.
bool isStable(const ListedFile& file) {
    if (Clock::now() - file.modificationDate >= HotFolderWatcher::kStableAge) return true;
    std::this_thread::sleep_for(HotFolderWatcher::kStabilityPause);
    return currentSize(file.path) == file.size;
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
    explicit Worker(HotFolderWatcher& owner) : m_owner(owner), m_debounce(new QTimer(this)), m_poll(new QTimer(this)) {
        m_debounce->setSingleShot(true);
        m_debounce->setTimerType(Qt::PreciseTimer);
        m_poll->setTimerType(Qt::PreciseTimer);
        connect(m_debounce, &QTimer::timeout, this, [this] {
            if (!m_owner.isStopped()) scanOnce();
        });
        // A poll scans at once: the interval is the wait.
        connect(m_poll, &QTimer::timeout, this, [this] {
            if (!m_owner.isStopped()) scanOnce();
        });
    }

    void attach(FileDescriptor watch, std::optional<std::chrono::milliseconds> pollInterval) {
        detach();
        m_watch = std::move(watch);
        m_notifier = std::make_unique<QSocketNotifier>(m_watch.get(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            drainEvents();
            scheduleScan();
        });
        if (pollInterval) m_poll->start(*pollInterval);
        scheduleScan();
    }

    void detach() {
        m_notifier.reset();
        m_watch.reset();
        m_poll->stop();
        m_debounce->stop();
    }

private:
    void drainEvents() {
        alignas(struct inotify_event) char buffer[4096];
        while (::read(m_watch.get(), buffer, sizeof buffer) > 0) {
        }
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
    FileDescriptor m_watch;
    std::unique_ptr<QSocketNotifier> m_notifier;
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
    std::vector<Candidate> candidates;
    for (const ListedFile& file : *listed) {
        seen.insert(file.name);
        // The cheap comparison first: an unchanged file is never opened.
        if (isUnchanged(processed, file)) continue;
        if (!detectImageFormat(file.path)) continue;
        if (m_owner.isStopped()) return;
        if (!isStable(file)) continue;
        candidates.push_back({file, {}});
    }
    std::vector<std::string> staleNames;
    for (const auto& [name, entry] : processed) {
        if (!seen.contains(name)) staleNames.push_back(name);
    }
    const auto forgetStale = [&](HotFolderProcessedTable& table) {
        for (const std::string& name : staleNames) table.erase(name);
    };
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
    {
        const std::lock_guard lock(run->resultsLock);
        newEntries = std::move(run->newEntries);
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
    conversionPool().start([&owner, run, candidate = std::move(candidate), settings, destination, threads] {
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
            if (!result.cancelled) {
                const std::lock_guard lock(run->resultsLock);
                if (owner.m_onActivity) {
                    std::optional<std::filesystem::path> output;
                    if (result.destination) output = std::filesystem::path(*result.destination);
                    owner.m_onActivity(HotFolderActivity{Uuid::random(), owner.m_hotFolder.name, candidate.file.name,
                                                         output, Clock::now(), result.error});
                }
                if (!result.error) {
                    run->newEntries.insert_or_assign(candidate.file.name, version);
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
    if (::inotify_add_watch(watch.get(), m_hotFolder.sourceFolder.c_str(), kWatchMask) < 0) return false;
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
        m_worker, [worker, handed, pollInterval] { worker->attach(std::move(*handed), pollInterval); },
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

#include "app/core/HotFoldersManager.h"

#include "app/core/MainThread.h"
#include "common/Localization.h"
#include "storage/HotFolderProcessedStore.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tessvane {

namespace {

constexpr std::chrono::milliseconds kRetiredSweepInterval{200};

// The folder itself, once symbolic links and "." or ".." are resolved, so
// that two spellings of one folder compare equal. A part that does not exist
// yet is kept as written.
std::filesystem::path resolvedFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) resolved = folder.lexically_normal();
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
        resolved = resolved.parent_path();  // "/a/b/" and "/a/b" are one folder
    }
    return resolved;
}

std::string sameFolderText() {
    return Localization::format("settings.hotFolders.sameFolderWarning",
                                "La source et la destination sont le même dossier : ce dossier surveillé ne peut pas "
                                "fonctionner.");
}

std::string cycleText() {
    return Localization::format("settings.hotFolders.cycleWarning",
                                "Les images converties de ce dossier surveillé reviennent, par d'autres dossiers "
                                "surveillés, dans son propre dossier source : il ne peut pas fonctionner.");
}

using FolderEdges = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;  // source, destination

FolderEdges enabledEdges(const std::vector<HotFolder>& hotFolders) {
    FolderEdges edges;
    for (const HotFolder& folder : hotFolders) {
        if (folder.isEnabled) edges.emplace_back(resolvedFolder(folder.sourceFolder), resolvedFolder(folder.destinationFolder));
    }
    return edges;
}

// Whether the outputs of a hot folder, passed on from folder to folder by the
// enabled hot folders, come back into its own source folder. Such a ring
// converts its own outputs again and again, losing quality each time, and
// writes over the user's originals on the way round.
bool leadsBackToItsSource(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const FolderEdges& edges) {
    std::vector<std::filesystem::path> pending{destination};
    std::set<std::filesystem::path> visited;
    while (!pending.empty()) {
        const std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();
        if (folder == source) return true;
        if (!visited.insert(folder).second) continue;
        for (const auto& [from, to] : edges) {
            if (from == folder) pending.push_back(to);
        }
    }
    return false;
}

std::string unreadableSourceText() {
    return Localization::format("settings.hotFolders.unreadableSource",
                                "Le dossier source est introuvable ou illisible : il ne peut pas être surveillé.");
}

}  // namespace

std::optional<std::string> HotFoldersManager::problemWith(const HotFolder& hotFolder) {
    if (resolvedFolder(hotFolder.sourceFolder) == resolvedFolder(hotFolder.destinationFolder)) return sameFolderText();
    std::error_code error;
    if (!std::filesystem::is_directory(hotFolder.sourceFolder, error) ||
        ::access(hotFolder.sourceFolder.c_str(), R_OK | X_OK) != 0) {
        return unreadableSourceText();
    }
    return std::nullopt;
}

HotFoldersManager::HotFoldersManager(QObject* parent) : HotFoldersManager(Options{}, parent) {}

HotFoldersManager::HotFoldersManager(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_hotFolders(loadHotFolders()) {
    m_retiredSweep.setInterval(kRetiredSweepInterval);
    connect(&m_retiredSweep, &QTimer::timeout, this, &HotFoldersManager::releaseIdleRetired);
    applyWatchers();
    watchMountTable();
}

HotFoldersManager::~HotFoldersManager() {
    if (m_mountTable >= 0) ::close(m_mountTable);
    // Stopped first, all of them, so that they wind down together.
    for (auto& [id, running] : m_watchers) running.watcher->stop();
    m_watchers.clear();
    m_retired.clear();
}

void HotFoldersManager::watchMountTable() {
    // The kernel flags the mount table of a process as changed (an
    // exceptional condition for poll) whenever a volume is mounted or
    // unmounted: no timer needed.
    m_mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountTable < 0) return;
    m_mountNotifier = new QSocketNotifier(m_mountTable, QSocketNotifier::Exception, this);
    connect(m_mountNotifier, &QSocketNotifier::activated, this, [this] {
        // The flag clears once the table has been read again from the start.
        char buffer[4096];
        ::lseek(m_mountTable, 0, SEEK_SET);
        while (::read(m_mountTable, buffer, sizeof buffer) > 0) {
        }
        applyWatchers();
    });
}

void HotFoldersManager::setHotFolders(std::vector<HotFolder> hotFolders) {
    m_hotFolders = std::move(hotFolders);
    persist();
}

void HotFoldersManager::persist() {
    saveHotFolders(m_hotFolders);
    Q_EMIT hotFoldersChanged();
}

void HotFoldersManager::setRecentActivity(std::vector<HotFolderActivity> activity) {
    m_recentActivity = std::move(activity);
    if (m_recentActivity.size() > kActivityLogLimit) m_recentActivity.resize(kActivityLogLimit);
    Q_EMIT recentActivityChanged();
}

void HotFoldersManager::recordActivity(HotFolderActivity entry) {
    m_recentActivity.insert(m_recentActivity.begin(), std::move(entry));
    if (m_recentActivity.size() > kActivityLogLimit) m_recentActivity.resize(kActivityLogLimit);
    Q_EMIT recentActivityChanged();
}

void HotFoldersManager::upsert(const HotFolder& hotFolder) {
    const auto it = std::find_if(m_hotFolders.begin(), m_hotFolders.end(),
                                 [&](const HotFolder& existing) { return existing.id == hotFolder.id; });
    if (it != m_hotFolders.end()) {
        *it = hotFolder;
    } else {
        m_hotFolders.push_back(hotFolder);
    }
    persist();
    applyWatchers();
}

void HotFoldersManager::deleteHotFolder(const HotFolder& hotFolder) {
    std::erase_if(m_hotFolders, [&](const HotFolder& existing) { return existing.id == hotFolder.id; });
    persist();
    HotFolderProcessedStore::remove(hotFolder.id.toString());
    applyWatchers();
}

const HotFolderWatcher* HotFoldersManager::watcher(const Uuid& id) const {
    const auto it = m_watchers.find(id);
    return it == m_watchers.end() ? nullptr : it->second.watcher.get();
}

void HotFoldersManager::applyWatchers() {
    std::set<Uuid> enabledIDs;
    for (const HotFolder& folder : m_hotFolders) {
        if (folder.isEnabled) enabledIDs.insert(folder.id);
    }
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (enabledIDs.contains(it->first)) {
            ++it;
            continue;
        }
        eraseProgress(it->first);
        retire(std::move(it->second.watcher));
        it = m_watchers.erase(it);
    }
    std::erase_if(m_unstartedHotFolderIDs, [&](const Uuid& id) { return !enabledIDs.contains(id); });

    QPointer<HotFoldersManager> self(this);
    const FolderEdges edges = enabledEdges(m_hotFolders);
    for (const HotFolder& folder : m_hotFolders) {
        if (!folder.isEnabled) continue;
        // Checked before a running watcher is kept: another folder's change
        // can close a ring around one that has not changed.
        const std::filesystem::path source = resolvedFolder(folder.sourceFolder);
        const std::filesystem::path destination = resolvedFolder(folder.destinationFolder);
        const bool sameFolder = source == destination;
        const bool inRing = !sameFolder && leadsBackToItsSource(source, destination, edges);
        if (const auto it = m_watchers.find(folder.id); it != m_watchers.end()) {
            if (!inRing && it->second.watcher->hotFolder() == folder) continue;
            eraseProgress(folder.id);
            retire(std::move(it->second.watcher));
            m_watchers.erase(it);
        }
        if (sameFolder || inRing) {
            noteNotStarted(folder, sameFolder ? sameFolderText() : cycleText());
            continue;
        }
        auto watcher = std::make_unique<HotFolderWatcher>(folder, m_options.pollIntervalOverride);
        const std::uint64_t serial = m_nextSerial++;
        const Uuid id = folder.id;
        // Reports come from the watcher's threads and wait their turn on
        // the main thread; one that arrives after the manager is gone is
        // dropped.
        watcher->setOnActivity([self](const HotFolderActivity& entry) {
            postToMainThread([self, entry] {
                if (self) self->recordActivity(entry);
            });
        });
        watcher->setOnProgress([self, id, serial](std::int64_t completed, std::int64_t total) {
            postToMainThread([self, id, serial, completed, total] {
                if (self) self->updateProgress(id, serial, completed, total);
            });
        });
        watcher->setAdmission(m_options.admission);
        // Protected before the first scan can hand out a name.
        WriteGuard::Lease protection = WriteGuard::Lease::create();
        protection.protectFolder(folder.sourceFolder);
        if (watcher->start()) {
            m_unstartedHotFolderIDs.erase(folder.id);
            m_watchers.emplace(folder.id, RunningWatcher{std::move(watcher), serial, std::move(protection)});
        } else {
            noteNotStarted(folder, unreadableSourceText());
        }
    }
}

void HotFoldersManager::noteNotStarted(const HotFolder& hotFolder, std::string message) {
    if (!m_unstartedHotFolderIDs.insert(hotFolder.id).second) return;
    recordActivity(HotFolderActivity{Uuid::random(), hotFolder.name, {}, std::nullopt,
                                     std::chrono::system_clock::now(), std::move(message)});
}

void HotFoldersManager::updateProgress(const Uuid& id, std::uint64_t serial, std::int64_t completed,
                                       std::int64_t total) {
    // A report of a watcher that has since gone (stopped, or replaced by a
    // restart) says nothing about the folder any more: its entry went with it.
    const auto running = m_watchers.find(id);
    if (running == m_watchers.end() || running->second.serial != serial) return;
    if (completed < total) {
        m_progress[id] = HotFolderProgress{completed, total};
        Q_EMIT progressChanged();
    } else {
        eraseProgress(id);
    }
}

void HotFoldersManager::eraseProgress(const Uuid& id) {
    if (m_progress.erase(id) > 0) Q_EMIT progressChanged();
}

void HotFoldersManager::retire(std::unique_ptr<HotFolderWatcher> watcher) {
    watcher->stop();
    m_retired.push_back(std::move(watcher));
    releaseIdleRetired();
    if (!m_retired.empty() && !m_retiredSweep.isActive()) m_retiredSweep.start();
}

void HotFoldersManager::releaseIdleRetired() {
    std::erase_if(m_retired, [](const std::unique_ptr<HotFolderWatcher>& watcher) { return !watcher->isScanning(); });
    if (m_retired.empty()) m_retiredSweep.stop();
}

}  // namespace tessvane

// The workspace itself: construction, import, the image list and the saved
// session.

#include "app/core/BatchViewModel.h"

#include "app/core/MainThread.h"
#include "app/core/QtBridge.h"
#include "common/System.h"
#include "engine/ImageProcessingError.h"
#include "engine/MemoryBudget.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/ImportedImageSnapshot.h"

#include <algorithm>
#include <map>
#include <set>

namespace tessvane {

namespace {

QString decodingFailedText() {
    return toQString(ImageProcessingError::decodingFailed().localizedDescription());
}

// One inspection's result, carried from the pool to the main thread.
struct Inspection {
    std::optional<LightDecodedImage> decoded;
    QString error;
};

// Blocks from this size up (a megapixel of 8-bit RGBA) are mapped on their
// own and go back to the system when freed: decoded frames, prepared
// sources, codec planes. With glibc's moving threshold they came from the
// arenas of the pool's threads instead and stayed there. Measured with
// bench/workspace.sh (200 photos imported at once, two cores, no trimming):
// peak resident memory 2047 MB with the moving threshold, 1847 MB with this
// one, the heap kept free near the peak from 98 MB to 27 MB.
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

Inspection inspect(const std::function<LightDecodedImage(const std::filesystem::path&)>& inspector,
                   const std::filesystem::path& path) {
    Inspection inspection;
    try {
        inspection.decoded = inspector ? inspector(path) : ImageDecoder::inspect(path);
    } catch (const LocalizedError& error) {
        inspection.error = toQString(error.localizedDescription());
    } catch (...) {
        // Whatever else goes wrong reading a file, the user is told that it
        // could not be read as an image.
        inspection.error = decodingFailedText();
    }
    return inspection;
}

}  // namespace

BatchViewModel::BatchViewModel(QObject* parent) : BatchViewModel(Options{}, parent) {}

BatchViewModel::BatchViewModel(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_cores(activeProcessorCount()),
      m_encodeSemaphore(std::make_shared<AsyncSemaphore>(
          m_options.concurrencyLimit > 0 ? m_options.concurrencyLimit : std::max(activeProcessorCount(), 1))),
      m_encodeMemoryBudget(std::make_shared<AsyncSemaphore>(
          m_options.memoryBudgetMB > 0 ? m_options.memoryBudgetMB : encodeMemoryBudgetMB(physicalMemoryBytes()))),
      // Prepared sources take at most half of the memory budget, and only
      // what the encodes leave free.
      m_preparedSources(m_options.preparedSourceBytes.value_or(
                            static_cast<std::uint64_t>(m_encodeMemoryBudget->limit()) * 1024 * 1024 / 2),
                        m_encodeMemoryBudget) {
    MemoryLimits::mapLargeBlocksOnTheirOwn(kLargeBlockBytes);
    m_exportHistory = loadExportHistory();
    m_exportProfiles = loadExportProfiles();

    m_recomputeDebounce.setSingleShot(true);
    connect(&m_recomputeDebounce, &QTimer::timeout, this, [this] {
        setHasPendingRecompute(false);
        recomputeAll();
    });
    // Encodes are bounded by the semaphores, not by the pool; a pool as small
    // as the cores would queue work the semaphores have already admitted
    // behind encodes that run on past their time-out.
    m_pool.setMaxThreadCount(std::max(m_cores, 1) * 4 + 4);
    m_pool.setObjectName(QStringLiteral("org.tessvane.Tessvane.encode"));

    if (m_options.restoreSession) {
        restoreSession();
    } else {
        m_sessionRestored = true;
    }
}

BatchViewModel::~BatchViewModel() {
    // Members are all alive here: the coroutines that shutDown lets finish
    // still find the model as it was.
    shutDown();
    // What the images kept goes back to the work that may share the budget
    // after the workspace (the hot folders' admission).
    if (m_imageMemoryMB > 0) m_encodeMemoryBudget->signal(m_imageMemoryMB);
    m_imageMemoryMB = 0;
    // What still runs past the limit only posts its result; the coroutine it
    // resumes finds the model gone and ends.
    m_pool.waitForDone();
}

ImportedImagePtr BatchViewModel::image(const QUuid& id) const {
    const auto it = std::find_if(m_images.begin(), m_images.end(),
                                 [&](const ImportedImagePtr& image) { return image->id() == id; });
    return it == m_images.end() ? nullptr : *it;
}

QCoro::Task<> BatchViewModel::inspectConcurrently(std::vector<std::filesystem::path> paths,
                                                  InspectionHandler onResult) {
    if (paths.empty()) co_return;
    QPointer<BatchViewModel> self(this);
    // Counted like an encode: a shutdown waits for it too.
    const LiveTask live(m_liveTasks);
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(std::max(m_cores, 1)), paths.size());

    // Results wait here until every earlier one has been delivered.
    struct State {
        std::map<std::size_t, Inspection> finished;
        MainThreadSignal arrived;
    };
    auto state = std::make_shared<State>();
    std::size_t nextToStart = 0;
    const auto start = [&](std::size_t index) {
        m_pool.start([state, index, path = paths[index], inspector = m_options.inspector] {
            runBelowMainThread();
            auto inspection = std::make_shared<Inspection>(inspect(inspector, path));
            postToMainThread([state, index, inspection] {
                state->finished.emplace(index, std::move(*inspection));
                state->arrived.notify();
            });
        });
    };
    for (; nextToStart < limit; ++nextToStart) start(nextToStart);

    std::size_t nextToDeliver = 0;
    while (nextToDeliver < paths.size()) {
        co_await state->arrived;
        // Work still on the pool only posts into the shared state.
        if (!self) co_return;
        // Each arrival frees a slot for the next file, whatever its index;
        // a shutdown starts none.
        while (!m_shuttingDown && nextToStart < paths.size() &&
               nextToStart - nextToDeliver - state->finished.size() < limit) {
            start(nextToStart++);
        }
        for (auto it = state->finished.find(nextToDeliver); it != state->finished.end();
             it = state->finished.find(nextToDeliver)) {
            const Inspection inspection = std::move(it->second);
            state->finished.erase(it);
            onResult(nextToDeliver, paths[nextToDeliver], inspection.decoded ? &*inspection.decoded : nullptr,
                     inspection.error);
            ++nextToDeliver;
            if (!self) co_return;
        }
        // A shutdown started no more: nothing else will arrive.
        if (m_shuttingDown && nextToDeliver == nextToStart) co_return;
    }
}

ImportedImagePtr BatchViewModel::addImportedImage(const std::filesystem::path& path, const LightDecodedImage& decoded,
                                                  std::optional<double> qualityOverride) {
    auto image = std::make_shared<ImportedImage>(path, decoded);
    image->setQualityOverride(qualityOverride);
    m_images.push_back(image);
    settleImageMemory();
    Q_EMIT imagesChanged();
    return image;
}

QCoro::Task<> BatchViewModel::importFiles(std::vector<std::filesystem::path> paths) {
    if (paths.empty()) co_return;
    QPointer<BatchViewModel> self(this);
    bool added = false;
    const InspectionHandler onResult = [this, &added](std::size_t, const std::filesystem::path& path,
                                                      const LightDecodedImage* decoded, const QString& error) {
        if (!decoded) {
            recordImportFailure(path, error);
            return;
        }
        const ImportedImagePtr image = addImportedImage(path, *decoded, std::nullopt);
        added = true;
        // A file that now imports clears its old failure.
        if (std::erase_if(m_importFailures, [&](const ImportFailure& failure) { return failure.path == path; }) > 0) {
            Q_EMIT importFailuresChanged();
        }
        scheduleEncode(image, false);
    };
    auto inspecting = inspectConcurrently(std::move(paths), onResult);
    co_await inspecting;
    if (self && added) persistImportSession();
}

void BatchViewModel::recordImportFailure(const std::filesystem::path& path, const QString& message) {
    ImportFailure failure{QUuid::createUuid(), path, message};
    const auto same = std::find_if(m_importFailures.begin(), m_importFailures.end(),
                                   [&](const ImportFailure& existing) { return existing.path == path; });
    if (same != m_importFailures.end()) {
        *same = std::move(failure);
    } else {
        m_importFailures.push_back(std::move(failure));
    }
    Q_EMIT importFailuresChanged();
}

void BatchViewModel::retryImport(ImportFailure failure) {
    std::erase_if(m_importFailures, [&](const ImportFailure& existing) { return existing.id == failure.id; });
    Q_EMIT importFailuresChanged();
    importFiles({failure.path});
}

void BatchViewModel::dismissImportFailure(const QUuid& failureID) {
    if (std::erase_if(m_importFailures, [&](const ImportFailure& failure) { return failure.id == failureID; }) > 0) {
        Q_EMIT importFailuresChanged();
    }
}

void BatchViewModel::removeImage(const ImportedImagePtr& image) {
    const QUuid id = image->id();
    cancelEncodeTask(id);
    m_encodeTasks.remove(id);
    m_pendingReEncodeImageIDs.remove(id);
    m_preparedSources.remove(id);
    if (std::erase_if(m_images, [&](const ImportedImagePtr& listed) { return listed->id() == id; }) > 0) {
        settleImageMemory();
        releaseFreedHeapSoon();
        Q_EMIT imagesChanged();
    }
    refreshIsEncoding();
    persistImportSession();
}

void BatchViewModel::clearAll() {
    for (const auto& task : std::as_const(m_encodeTasks)) task->cancel();
    m_encodeTasks.clear();
    m_pendingReEncodeImageIDs.clear();
    m_preparedSources.clear();
    m_images.clear();
    m_importFailures.clear();
    settleImageMemory();
    releaseFreedHeapSoon();
    Q_EMIT imagesChanged();
    Q_EMIT importFailuresChanged();
    refreshIsEncoding();
    setHasPendingRecompute(false);
    m_recomputeDebounce.stop();
    persistImportSession();
}

void BatchViewModel::moveImages(std::vector<std::size_t> offsets, std::size_t destination) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    std::erase_if(offsets, [&](std::size_t offset) { return offset >= m_images.size(); });
    if (offsets.empty()) return;
    destination = std::min(destination, m_images.size());

    std::vector<ImportedImagePtr> moved;
    std::vector<ImportedImagePtr> rest;
    std::size_t insertAt = 0;
    const std::set<std::size_t> chosen(offsets.begin(), offsets.end());
    for (std::size_t i = 0; i < m_images.size(); ++i) {
        if (i == destination) insertAt = rest.size();
        (chosen.count(i) ? moved : rest).push_back(m_images[i]);
    }
    if (destination == m_images.size()) insertAt = rest.size();
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt), moved.begin(), moved.end());
    m_images = std::move(rest);
    Q_EMIT imagesChanged();
    persistImportSession();
}

void BatchViewModel::setQualityOverride(const ImportedImagePtr& image, std::optional<double> quality) {
    image->setQualityOverride(quality);
    scheduleEncode(image, true);
    persistImportSession();
}

void BatchViewModel::persistImportSession() {
    std::vector<ImportedImageSnapshot> snapshots;
    snapshots.reserve(m_images.size());
    for (const ImportedImagePtr& image : m_images) snapshots.push_back({image->source(), image->qualityOverride()});
    saveImportSession(snapshots);
}

QCoro::Task<> BatchViewModel::restoreSession() {
    QPointer<BatchViewModel> self(this);
    const std::vector<ImportedImageSnapshot> snapshots = loadImportSession();
    if (snapshots.empty()) {
        m_sessionRestored = true;
        Q_EMIT sessionRestored();
        co_return;
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(snapshots.size());
    for (const ImportedImageSnapshot& snapshot : snapshots) paths.push_back(snapshot.source);
    const InspectionHandler onResult = [this, &snapshots](std::size_t index, const std::filesystem::path& path,
                                                          const LightDecodedImage* decoded, const QString& error) {
        if (!decoded) {
            recordImportFailure(path, error);
            return;
        }
        scheduleEncode(addImportedImage(path, *decoded, snapshots[index].qualityOverride), false);
    };
    auto inspecting = inspectConcurrently(std::move(paths), onResult);
    co_await inspecting;
    if (!self) co_return;
    persistImportSession();
    m_sessionRestored = true;
    Q_EMIT sessionRestored();
}

void BatchViewModel::stepQuality(int steps) {
    setQuality(std::clamp(m_quality + steps * kQualityStep, 1.0, 100.0));
}

}  // namespace tessvane

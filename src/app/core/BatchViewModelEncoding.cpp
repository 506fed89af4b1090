// The encoding queue: when an image is (re)encoded, within which limits, and
// which result may land.

#include "app/core/BatchViewModel.h"

#include "app/core/MainThread.h"
#include "app/core/QtBridge.h"
#include "common/Localization.h"
#include "engine/ImageProcessingError.h"
#include "engine/MemoryBudget.h"
#include "engine/MemoryEstimate.h"

#include <QCoreApplication>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>

namespace tessvane {

namespace {

constexpr std::chrono::milliseconds kRecomputeDebounce{250};
constexpr std::chrono::milliseconds kImageDebounce{250};
constexpr std::chrono::milliseconds kEncodingPollInterval{50};
constexpr std::uint64_t kMiB = 1024 * 1024;
// An encode whose estimate reaches this frees enough when it ends for the
// heap to be given back to the system (a 2-megapixel photo and up): trimming
// touches every free chunk of every arena, which smaller encodes do not
// repay. What it gives back is the codecs' smaller blocks, the large ones
// being mapped on their own (see BatchViewModel.cpp): for JPEG output it
// lowered the peak of bench/workspace.sh by 16 to 28 MB.
constexpr int kReleaseHeapAfterMB = 64;

// At least one: every encode takes a share of the budget.
int megabytesFor(std::uint64_t bytes) {
    return static_cast<int>(std::clamp<std::uint64_t>((bytes + kMiB - 1) / kMiB, 1, INT_MAX));
}

QString encodingFailedText(ImageFormat format) {
    return toQString(ImageProcessingError::encodingFailed(std::string(displayName(format))).localizedDescription());
}

}  // namespace

int encodeMemoryBudgetMB(std::uint64_t physicalMemoryBytes) {
    if (physicalMemoryBytes < (std::uint64_t{1} << 32)) return 512;
    return static_cast<int>(std::min<std::uint64_t>(physicalMemoryBytes / 8'388'608, 4096));
}

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

int BatchViewModel::encodeCostMB(const ImportedImage& image, ImageFormat format) const {
    // The engine's own estimate for this output, which is what it checks
    // against when it runs: larger for JPEG XL and AVIF than for PNG.
    const std::int64_t pixels = static_cast<std::int64_t>(image.width()) * image.height();
    const std::uint64_t bytes = MemoryEstimate::peakBytes(
        pixels, static_cast<std::uint64_t>(std::max<std::int64_t>(image.originalSizeBytes(), 0)), format);
    return megabytesFor(bytes);
}

std::uint64_t BatchViewModel::imageMemoryBytes() const {
    std::uint64_t bytes = 0;
    for (const ImportedImagePtr& image : m_images) {
        if (image->compressedData()) bytes += static_cast<std::uint64_t>(image->compressedData()->size());
        const Image& thumbnail = *image->thumbnail();
        bytes += thumbnail.pixels8.size() + thumbnail.pixels16.size() * sizeof(std::uint16_t);
    }
    return bytes;
}

namespace {

// The megabytes taken for what the images keep: all of it, but never the
// whole budget, so that an encode always has a megabyte to run with.
int imageMemoryTargetMB(std::uint64_t bytes, const AsyncSemaphore& budget) {
    if (bytes == 0) return 0;
    return std::min(megabytesFor(bytes), budget.limit() - 1);
}

}  // namespace

void BatchViewModel::settleImageMemory() {
    if (m_shuttingDown) return;
    AsyncSemaphore& budget = *m_encodeMemoryBudget;
    const int target = imageMemoryTargetMB(imageMemoryBytes(), budget);
    if (m_imageMemoryMB > target) {
        budget.signal(m_imageMemoryMB - target);
        m_imageMemoryMB = target;
        return;
    }
    // Taken from what is free only when nobody waits; otherwise from the
    // next encode's megabytes as it ends (returnEncodeMemory).
    const int take = std::min(target - m_imageMemoryMB, budget.availablePermits());
    if (take > 0 && budget.tryWait(take)) m_imageMemoryMB += take;
}

void BatchViewModel::returnEncodeMemory(int megabytes) {
    AsyncSemaphore& budget = *m_encodeMemoryBudget;
    int keep = 0;
    if (!m_shuttingDown) {
        // What the images keep and still lacks its megabytes takes them from
        // the encode that made it, but never so many that the encodes
        // waiting now could not all run once the running ones are done: each
        // of them asked for no more than what the images did not keep.
        const int lacking = imageMemoryTargetMB(imageMemoryBytes(), budget) - m_imageMemoryMB;
        const int room = budget.limit() - budget.waitingCost() - m_imageMemoryMB;
        keep = std::clamp(std::min(lacking, room), 0, megabytes);
    }
    m_imageMemoryMB += keep;
    if (megabytes > keep) budget.signal(megabytes - keep);
}

void BatchViewModel::releaseFreedHeapSoon() {
    if (m_heapReleaseQueued.exchange(true)) return;
    m_pool.start([this] {
        m_heapReleaseQueued.store(false);
        MemoryLimits::releaseFreeHeap();
    });
}

int BatchViewModel::threadsForNextEncode() const {
    // The cores shared between the encodes running now, this one included.
    const int running = std::max(static_cast<int>(m_activeEncodeImageIDs.size()), 1);
    return std::max(m_cores / running, 1);
}

void BatchViewModel::setQuality(double quality) {
    if (quality != m_quality) {
        m_quality = quality;
        Q_EMIT qualityChanged();
    }
    scheduleRecompute();
}

void BatchViewModel::setOutputFormat(ImageFormat format) {
    if (format != m_outputFormat) {
        m_outputFormat = format;
        Q_EMIT outputFormatChanged();
    }
    scheduleRecompute();
}

void BatchViewModel::setHasPendingRecompute(bool pending) {
    if (pending == m_hasPendingRecompute) return;
    m_hasPendingRecompute = pending;
    Q_EMIT hasPendingRecomputeChanged();
}

void BatchViewModel::refreshIsEncoding() {
    const bool encoding = std::any_of(m_images.begin(), m_images.end(), [](const ImportedImagePtr& image) {
        return image->encodeState().kind() == EncodeState::Kind::encoding;
    });
    if (encoding == m_isEncoding) return;
    m_isEncoding = encoding;
    Q_EMIT isEncodingChanged();
}

int BatchViewModel::encodingCompletedCount() const {
    return static_cast<int>(std::count_if(m_images.begin(), m_images.end(), [](const ImportedImagePtr& image) {
        return image->encodeState().kind() != EncodeState::Kind::encoding;
    }));
}

void BatchViewModel::scheduleRecompute() {
    if (m_images.empty()) {
        setHasPendingRecompute(false);
        return;
    }
    setHasPendingRecompute(true);
    if (!m_isQualitySliderEditing) m_recomputeDebounce.start(kRecomputeDebounce);
}

void BatchViewModel::setQualitySliderEditing(bool editing) {
    m_isQualitySliderEditing = editing;
    if (editing) {
        // A drag that starts inside the debounce of an earlier change takes
        // that change along: one re-encode at the release.
        if (m_recomputeDebounce.isActive()) m_recomputeDebounce.stop();
        return;
    }
    if (m_hasPendingRecompute) m_recomputeDebounce.start(kRecomputeDebounce);
}

void BatchViewModel::recomputeAll() {
    // A copy: scheduling never changes the list, but a view reacting to a
    // state change might.
    const std::vector<ImportedImagePtr> images = m_images;
    for (const ImportedImagePtr& image : images) scheduleEncode(image, false);
}

void BatchViewModel::cancelEncodeTask(const QUuid& imageID) {
    const auto it = m_encodeTasks.find(imageID);
    if (it != m_encodeTasks.end()) it.value()->cancel();
}

void BatchViewModel::scheduleEncode(const ImportedImagePtr& image, bool debounce) {
    if (m_shuttingDown) return;
    const ImageFormat format = m_outputFormat;
    QPointer<BatchViewModel> self(this);

    if (image->isAnimated() && format == image->originalFormat()) {
        // An animation written back to its own format keeps every frame:
        // the source bytes are the output.
        m_pendingReEncodeImageIDs.remove(image->id());
        cancelEncodeTask(image->id());
        const std::uint64_t generation = image->nextEncodeGeneration();
        image->setEncodeState(EncodeState::encoding());
        refreshIsEncoding();
        auto task = std::make_shared<EncodeTask>();
        m_encodeTasks.insert(image->id(), task);
        runPassThrough(self, image, task, generation);
        return;
    }

    const double quality = image->qualityOverride().value_or(m_quality);
    image->setEncodeState(EncodeState::encoding());
    refreshIsEncoding();
    if (m_activeEncodeImageIDs.contains(image->id())) {
        // The running encode finishes and schedules once more with whatever
        // is current then, however many changes come meanwhile.
        m_pendingReEncodeImageIDs.insert(image->id());
        return;
    }
    const int cost = encodeCostMB(*image, format);
    cancelEncodeTask(image->id());
    auto task = std::make_shared<EncodeTask>();
    m_encodeTasks.insert(image->id(), task);
    runNormalEncode(self, image, task, debounce, quality, format, cost);
}

QCoro::Task<> BatchViewModel::runPassThrough(QPointer<BatchViewModel> self, ImportedImagePtr image,
                                             std::shared_ptr<EncodeTask> task, std::uint64_t generation) {
    const LiveTask live(m_liveTasks);
    const std::filesystem::path source = image->source();
    auto read = runInPool(m_pool, [source] { return WorkspaceEncoder::readSource(source); });
    std::optional<std::string> bytes = co_await read;
    if (!self || task->cancelled || !self->image(image->id()) || image->encodeGeneration() != generation) co_return;
    if (bytes) {
        const auto size = static_cast<qint64>(bytes->size());
        image->setCompressedData(QByteArray::fromStdString(*bytes));
        image->setEncodeState(EncodeState::ready(size));
    } else {
        image->setCompressedData(std::nullopt);
        image->setEncodeState(EncodeState::failed(toQString(ImageProcessingError::decodingFailed().localizedDescription())));
    }
    self->settleImageMemory();
    self->refreshIsEncoding();
}

QCoro::Task<> BatchViewModel::runNormalEncode(QPointer<BatchViewModel> self, ImportedImagePtr image,
                                              std::shared_ptr<EncodeTask> task, bool debounce, double quality,
                                              ImageFormat format, int cost) {
    const LiveTask live(m_liveTasks);
    if (debounce) {
        auto pause = QCoro::sleepFor(kImageDebounce);
        co_await pause;
        if (task->cancelled) co_return;
    }
    if (!self) co_return;
    // Held by the task: the permits go back even when the model is gone.
    const std::shared_ptr<AsyncSemaphore> concurrency = m_encodeSemaphore;
    const std::shared_ptr<AsyncSemaphore> memory = m_encodeMemoryBudget;
    // A superseded encode leaves the queue at once instead of holding back
    // the ones behind it until its turn.
    auto taking = takeEncodeShare(self, concurrency, memory, cost, AsyncSemaphore::Lane::workspace,
                                  task->stop.get_token());
    const int taken = co_await taking;
    if (taken == 0) co_return;
    if (!task->cancelled && self) {
        auto run = runEncode(self, image, task, quality, format);
        co_await run;
    }
    postToMainThread([self, memory, taken] {
        if (self) {
            self->returnEncodeMemory(taken);
        } else {
            memory->signal(taken);
        }
    });
    postToMainThread([concurrency] { concurrency->signal(1); });
}

QCoro::Task<int> BatchViewModel::takeEncodeShare(QPointer<BatchViewModel> self,
                                                 std::shared_ptr<AsyncSemaphore> concurrency,
                                                 std::shared_ptr<AsyncSemaphore> memory, int cost,
                                                 AsyncSemaphore::Lane lane, std::stop_token stop) {
    auto waitingForCores = concurrency->wait(1, lane, stop);
    if (!co_await waitingForCores) co_return 0;
    // What the images keep does not come back while they are listed: an
    // encode that needs more than the rest of the budget runs with the rest,
    // alone, instead of waiting for ever.
    const int imagesMB = self ? self->m_imageMemoryMB : 0;
    cost = std::clamp(cost, 1, std::max(memory->limit() - imagesMB, 1));
    // Held prepared sources make way for the encodes that need their memory:
    // this one and every one queued before it. (The cache takes nothing
    // while anyone waits, so the queue always gets through.)
    while (self && memory->availablePermits() < cost + memory->waitingCost() &&
           self->m_preparedSources.releaseOldest()) {
    }
    auto waitingForMemory = memory->wait(cost, lane, stop);
    if (!co_await waitingForMemory) {
        concurrency->signal(1);
        co_return 0;
    }
    co_return cost;
}

namespace {

// One worker's wait for a share, met on the main thread.
struct WorkerShareWait {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool granted = false;    // guarded by mutex
    bool abandoned = false;  // guarded by mutex
    int cost = 0;            // megabytes taken; guarded by mutex
};

// Gives the permits back from whichever thread drops the last handle.
class WorkerShare {
public:
    WorkerShare(std::shared_ptr<AsyncSemaphore> concurrency, std::shared_ptr<AsyncSemaphore> memory, int cost)
        : m_concurrency(std::move(concurrency)), m_memory(std::move(memory)), m_cost(cost) {}
    WorkerShare(const WorkerShare&) = delete;
    WorkerShare& operator=(const WorkerShare&) = delete;
    ~WorkerShare() {
        postToMainThread([concurrency = m_concurrency, memory = m_memory, cost = m_cost] {
            memory->signal(cost);
            concurrency->signal(1);
        });
        // The share is dropped once its work is done, usually on the
        // worker's own thread: give back what that work freed, as the
        // workspace's encodes do (never on the main thread, which it would
        // hold up).
        QCoreApplication* app = QCoreApplication::instance();
        if (m_cost >= kReleaseHeapAfterMB && app && QThread::currentThread() != app->thread()) {
            MemoryLimits::releaseFreeHeap();
        }
    }

private:
    std::shared_ptr<AsyncSemaphore> m_concurrency;
    std::shared_ptr<AsyncSemaphore> m_memory;
    int m_cost;
};

}  // namespace

EncodeAdmission BatchViewModel::workerAdmission() {
    QPointer<BatchViewModel> self(this);
    std::shared_ptr<AsyncSemaphore> concurrency = m_encodeSemaphore;
    std::shared_ptr<AsyncSemaphore> memory = m_encodeMemoryBudget;
    return [self, concurrency, memory](std::uint64_t peakBytes, std::stop_token stop) -> EncodeShare {
        const int cost = megabytesFor(peakBytes);
        auto wait = std::make_shared<WorkerShareWait>();
        postToMainThread([self, concurrency, memory, cost, wait, stop] {
            // Not awaited: it ends when the share is granted, or as soon as
            // the worker stops waiting for it.
            [](QPointer<BatchViewModel> self, std::shared_ptr<AsyncSemaphore> concurrency,
               std::shared_ptr<AsyncSemaphore> memory, int cost, std::shared_ptr<WorkerShareWait> wait,
               std::stop_token stop) -> QCoro::Task<> {
                // Their own lane: the window's encodes and the other work
                // take turns instead of one waiting out the other's burst.
                auto taking =
                    takeEncodeShare(self, concurrency, memory, cost, AsyncSemaphore::Lane::other, stop);
                const int taken = co_await taking;
                // Stopped: the worker has given up, and nothing was taken.
                if (taken == 0) co_return;
                bool wanted = false;
                {
                    const std::lock_guard lock(wait->mutex);
                    wanted = !wait->abandoned;
                    wait->granted = wanted;
                    wait->cost = taken;
                }
                if (wanted) {
                    wait->changed.notify_all();
                } else {
                    memory->signal(taken);
                    concurrency->signal(1);
                }
            }(self, concurrency, memory, cost, wait, stop);
        });
        std::unique_lock lock(wait->mutex);
        if (!wait->changed.wait(lock, stop, [&] { return wait->granted; })) {
            wait->abandoned = true;
            return nullptr;
        }
        return std::make_shared<WorkerShare>(concurrency, memory, wait->cost);
    };
}

QCoro::Task<> BatchViewModel::runEncode(QPointer<BatchViewModel> self, ImportedImagePtr image,
                                        std::shared_ptr<EncodeTask> task, double quality, ImageFormat format) {
    const QUuid id = image->id();
    m_activeEncodeImageIDs.insert(id);

    const std::uint64_t generation = image->nextEncodeGeneration();
    EncodeRequest request;
    request.source = image->source();
    request.format = format;
    request.quality = quality;
    if (const PreparedSourceCache::Entry* held = m_preparedSources.find(id)) {
        request.prepared = held->prepared;
        request.preparedStamp = held->stamp;
    }
    // A prepared photo holds its 8-bit buffer and, for a JPEG, the file;
    // the cache refuses one that turns out larger.
    const auto pixels = static_cast<std::uint64_t>(image->width()) * static_cast<std::uint64_t>(image->height());
    request.keepPrepared =
        !request.prepared &&
        m_preparedSources.hasRoomFor(pixels * 4 + static_cast<std::uint64_t>(std::max<std::int64_t>(image->originalSizeBytes(), 0)));

    const bool largeEncode = encodeCostMB(*image, format) >= kReleaseHeapAfterMB;
    auto encoding = encodeWithTimeout(std::move(request), task, threadsForNextEncode(), largeEncode);
    const EncodeOutcome outcome = co_await encoding;
    if (!self) co_return;
    m_activeEncodeImageIDs.remove(id);

    const bool listed = self->image(id) != nullptr;
    if (listed && outcome.result && outcome.result->prepared) {
        m_preparedSources.insert(id, outcome.result->prepared, outcome.result->stamp);
    }
    // Only the latest operation on the image stores its result; a stopped one
    // stores nothing (whoever stopped it schedules or removes the image).
    if (!outcome.cancelled && image->encodeGeneration() == generation) {
        if (outcome.result) {
            const auto size = static_cast<qint64>(outcome.result->bytes.size());
            image->setCompressedData(QByteArray::fromStdString(outcome.result->bytes));
            image->setEncodeState(EncodeState::ready(size));
        } else {
            image->setCompressedData(std::nullopt);
            image->setEncodeState(EncodeState::failed(outcome.error));
        }
        settleImageMemory();
        refreshIsEncoding();
    }
    if (m_pendingReEncodeImageIDs.remove(id)) scheduleEncode(image, false);
}

QCoro::Task<BatchViewModel::EncodeOutcome> BatchViewModel::encodeWithTimeout(EncodeRequest request,
                                                                             std::shared_ptr<EncodeTask> task,
                                                                             int threads, bool largeEncode) {
    auto box = std::make_shared<ContinuationBox<EncodeOutcome>>();
    const ImageFormat format = request.format;
    const auto timeout = std::make_shared<QTimer>();
    timeout->setSingleShot(true);
    QObject::connect(timeout.get(), &QTimer::timeout, [box, task, format] {
        // The permits are freed now; the work is asked to stop rather than
        // run on with cores the next image needs.
        task->stop.request_stop();
        EncodeOutcome failure;
        failure.error = encodingFailedText(format);
        box->resume(std::move(failure));
    });
    timeout->start(m_options.encodeTimeout);

    CallOptions options;
    options.threads = threads;
    options.stopToken = task->stop.get_token();
    const EncodeFunction encoder = m_options.encoder ? m_options.encoder : EncodeFunction(WorkspaceEncoder::encode);
    m_pool.start([box, request = std::move(request), options, encoder, largeEncode] {
        runBelowMainThread();
        EncodeOutcome outcome;
        try {
            outcome.result = encoder(request, options);
        } catch (const CancellationError&) {
            outcome.cancelled = true;
        } catch (const LocalizedError& error) {
            outcome.error = toQString(error.localizedDescription());
        } catch (const std::bad_alloc&) {
            outcome.error = toQString(
                Localization::format("error.outOfMemory", "Mémoire insuffisante pour traiter l'image."));
        } catch (...) {
            outcome.error = encodingFailedText(request.format);
        }
        // The engine's buffers of a large encode are free now, in this
        // thread's arena, where no other thread would use them.
        if (largeEncode) MemoryLimits::releaseFreeHeap();
        auto shared = std::make_shared<EncodeOutcome>(std::move(outcome));
        postToMainThread([box, shared] { box->resume(std::move(*shared)); });
    });

    EncodeOutcome outcome = co_await *box;
    timeout->stop();
    co_return outcome;
}

void BatchViewModel::shutDown(std::chrono::milliseconds limit) {
    m_shuttingDown = true;
    m_recomputeDebounce.stop();
    for (const auto& task : std::as_const(m_encodeTasks)) task->cancel();
    m_pendingReEncodeImageIDs.clear();
    if (!QCoreApplication::instance()) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (*m_liveTasks > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

QCoro::Task<> BatchViewModel::waitForEncodingToFinish(double timeoutSeconds) {
    QPointer<BatchViewModel> self(this);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    while (self && (self->m_hasPendingRecompute || self->m_isEncoding)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) co_return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto pause = QCoro::sleepFor(std::min(kEncodingPollInterval, std::max(left, std::chrono::milliseconds(1))));
        co_await pause;
    }
}

}  // namespace tessvane

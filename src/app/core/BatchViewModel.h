#pragma once

// moc 6.4 cannot parse the C++20 concepts these headers pull in, and needs
// nothing from them.
#ifndef Q_MOC_RUN
#include "app/core/AsyncSemaphore.h"
#include "app/core/EncodeAdmission.h"
#include "app/core/ImportedImage.h"
#include "app/core/PreparedSourceCache.h"
#include "app/core/WorkspaceEncoder.h"
#include "engine/ImageFormat.h"
#include "storage/ExportProfile.h"
#include "storage/ExportRecord.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>
#endif

namespace tessvane {

struct LightDecodedImage;

// What exporting one image gave: where it went, or why it did not.
struct ExportOutcome {
    ImportedImagePtr image;
    std::optional<std::filesystem::path> destination;
    std::optional<QString> errorDescription;
};

// The desktop app's one model of its batch: the imported images and their
// encoding, the import failures, the global quality and output format, the
// export history and the export profiles. The window, the local API and the
// automation all act on the same instance. Everything here runs on the main
// thread; decoding and encoding happen on a thread pool and come back to it.
class BatchViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(int outputFormat READ outputFormatValue NOTIFY outputFormatChanged)
    Q_PROPERTY(QString exportError READ exportErrorText NOTIFY exportErrorChanged)
    Q_PROPERTY(bool isEncoding READ isEncoding NOTIFY isEncodingChanged)
    Q_PROPERTY(bool hasPendingRecompute READ hasPendingRecompute NOTIFY hasPendingRecomputeChanged)
    Q_PROPERTY(QString appliedProfileName READ appliedProfileNameText NOTIFY appliedProfileNameChanged)

public:
    // Limits and hooks a test or a benchmark may set; the defaults are the
    // app's.
    struct Options {
        // Encodes at once; 0 = the processor cores.
        int concurrencyLimit = 0;
        // Megabytes of encode memory; 0 = from the machine's physical memory.
        int memoryBudgetMB = 0;
        // Bytes of prepared sources kept for re-encodes; nothing = half the
        // memory budget.
        std::optional<std::uint64_t> preparedSourceBytes;
        std::chrono::milliseconds encodeTimeout{45'000};
        // Runs on a worker thread; the engine's encode unless replaced.
        EncodeFunction encoder;
        // Runs on a worker thread; the engine's inspection unless replaced.
        std::function<LightDecodedImage(const std::filesystem::path&)> inspector;
        // Whether construction restores the saved session.
        bool restoreSession = true;
    };

    explicit BatchViewModel(QObject* parent = nullptr);
    explicit BatchViewModel(Options options, QObject* parent = nullptr);
    ~BatchViewModel() override;

    // --- Images and import failures ---
    const std::vector<ImportedImagePtr>& images() const { return m_images; }
    const std::vector<ImportFailure>& importFailures() const { return m_importFailures; }
    ImportedImagePtr image(const QUuid& id) const;

    // Inspects the files and appends, in the given order, an image for each
    // readable one (encoded at once) and a failure for the others. Returns
    // once every file has been handled.
    QCoro::Task<> importFiles(std::vector<std::filesystem::path> paths);

    // Inspects the files in parallel, at most one per core at a time, and
    // hands each result to onResult on the main thread, in input order.
    // onResult gets the decoded summary or the failure message.
    using InspectionHandler =
        std::function<void(std::size_t index, const std::filesystem::path&, const LightDecodedImage*, const QString&)>;
    QCoro::Task<> inspectConcurrently(std::vector<std::filesystem::path> paths, InspectionHandler onResult);

    void recordImportFailure(const std::filesystem::path& path, const QString& message);
    void retryImport(ImportFailure failure);  // a copy: the list entry goes
    void dismissImportFailure(const QUuid& failureID);
    void removeImage(const ImportedImagePtr& image);
    void clearAll();
    // Moves the images at `offsets` so that they come before the image that
    // was at `destination` (or at the end), in their order.
    void moveImages(std::vector<std::size_t> offsets, std::size_t destination);
    // The image's own quality, or nothing to follow the global one again.
    void setQualityOverride(const ImportedImagePtr& image, std::optional<double> quality);

    // --- Encoding ---
    double quality() const { return m_quality; }
    void setQuality(double quality);
    // The menu's and keyboard's step: `steps` times 5 up (or down when
    // negative), kept within 1 to 100.
    static constexpr double kQualityStep = 5;
    void stepQuality(int steps);
    ImageFormat outputFormat() const { return m_outputFormat; }
    int outputFormatValue() const { return static_cast<int>(m_outputFormat); }
    void setOutputFormat(ImageFormat format);
    bool isEncoding() const { return m_isEncoding; }
    bool hasPendingRecompute() const { return m_hasPendingRecompute; }
    // The global slider reports its drags: values set during one are only
    // marked, and the release re-encodes once.
    void setQualitySliderEditing(bool editing);
    bool isQualitySliderEditing() const { return m_isQualitySliderEditing; }
    // Images no longer waiting for an encode.
    int encodingCompletedCount() const;

    void scheduleEncode(const ImportedImagePtr& image, bool debounce);
    void scheduleRecompute();
    void recomputeAll();
    // Returns once nothing is encoding and no re-encode is pending, or at the
    // deadline; never says which.
    QCoro::Task<> waitForEncodingToFinish(double timeoutSeconds);

    int concurrencyLimit() const { return m_encodeSemaphore->limit(); }
    int memoryBudgetMB() const { return m_encodeMemoryBudget->limit(); }
    // Megabytes of the budget free: neither encoding, nor held by prepared
    // sources, nor kept by the images (their encoded outputs and thumbnails).
    int freeMemoryBudgetMB() const { return m_encodeMemoryBudget->availablePermits(); }
    // The admission cost of encoding an image, in megabytes.
    int encodeCostMB(const ImportedImage& image, ImageFormat format) const;
    // Shares of this workspace's encoding capacity for other work of the
    // app; usable from any thread but the main one, also after the
    // workspace is gone (then the shares only come from what it left free).
    EncodeAdmission workerAdmission();
    const PreparedSourceCache& preparedSources() const { return m_preparedSources; }

    // --- Export and history ---
    const std::optional<QString>& exportError() const { return m_exportError; }
    QString exportErrorText() const { return m_exportError.value_or(QString()); }
    void setExportError(std::optional<QString> message);
    std::vector<ExportOutcome> exportAll(const std::filesystem::path& folder);
    bool exportSingle(const ImportedImagePtr& image, const std::filesystem::path& destination);
    bool writeExport(const ImportedImagePtr& image, const QByteArray& data, const std::filesystem::path& destination);
    void recordExport(const ImportedImagePtr& image, const std::filesystem::path& destination, const QByteArray& data);
    QString notEncodedDescription(const ImportedImage& image) const;
    const std::vector<ExportRecord>& exportHistory() const { return m_exportHistory; }
    bool isRecordSuperseded(const ExportRecord& record) const;
    void undoExport(const ExportRecord& record);
    void clearExportHistory();

    // --- Profiles ---
    const std::vector<ExportProfile>& exportProfiles() const { return m_exportProfiles; }
    void applyExportProfile(const ExportProfile& profile);
    void upsertExportProfile(const ExportProfile& profile);
    void deleteExportProfile(const ExportProfile& profile);
    const std::optional<std::filesystem::path>& lastAppliedProfileFolder() const { return m_lastAppliedProfileFolder; }
    const std::optional<QString>& appliedProfileName() const { return m_appliedProfileName; }
    QString appliedProfileNameText() const { return m_appliedProfileName.value_or(QString()); }

    // Stops everything in flight (encodes are stopped, nothing new is
    // scheduled) and runs the event loop until the workspace's own tasks have
    // ended, for at most `limit`: what the app does before it exits, so that
    // nothing is left half-way. Also done by the destructor.
    void shutDown(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // --- Session ---
    void persistImportSession();
    QCoro::Task<> restoreSession();
    // True once the restore started by construction has ended.
    bool isSessionRestored() const { return m_sessionRestored; }

Q_SIGNALS:
    void imagesChanged();
    void importFailuresChanged();
    void qualityChanged();
    void outputFormatChanged();
    void exportErrorChanged();
    void isEncodingChanged();
    void hasPendingRecomputeChanged();
    void exportHistoryChanged();
    void exportProfilesChanged();
    void appliedProfileNameChanged();
    void sessionRestored();

private:
    // One scheduled encode of one image. Cancelling it keeps a waiting task
    // from encoding and stops a running engine call, whose result could no
    // longer land (the image is gone, or a newer operation owns it): its
    // cores go to the next image instead.
    struct EncodeTask {
        bool cancelled = false;
        std::stop_source stop;

        void cancel() {
            cancelled = true;
            stop.request_stop();
        }
    };
    // What came back from the worker, or from the time-out.
    struct EncodeOutcome {
        std::optional<EncodeResult> result;
        QString error;
        bool cancelled = false;
    };

    QCoro::Task<> runNormalEncode(QPointer<BatchViewModel> self, ImportedImagePtr image,
                                  std::shared_ptr<EncodeTask> task, bool debounce, double quality, ImageFormat format,
                                  int cost);
    QCoro::Task<> runPassThrough(QPointer<BatchViewModel> self, ImportedImagePtr image,
                                 std::shared_ptr<EncodeTask> task, std::uint64_t generation);
    // Waits for one concurrent encode and `cost` megabytes, making room in
    // the held prepared sources when the memory is short. Returns the
    // megabytes taken, which the caller gives back with the concurrent
    // encode; 0 when `stop` came first and nothing is held.
    static QCoro::Task<int> takeEncodeShare(QPointer<BatchViewModel> self,
                                            std::shared_ptr<AsyncSemaphore> concurrency,
                                            std::shared_ptr<AsyncSemaphore> memory, int cost,
                                            AsyncSemaphore::Lane lane, std::stop_token stop);
    QCoro::Task<> runEncode(QPointer<BatchViewModel> self, ImportedImagePtr image, std::shared_ptr<EncodeTask> task,
                            double quality, ImageFormat format);
    QCoro::Task<EncodeOutcome> encodeWithTimeout(EncodeRequest request, std::shared_ptr<EncodeTask> task,
                                                 int threads, bool largeEncode);
    void cancelEncodeTask(const QUuid& imageID);
    void refreshIsEncoding();
    void setHasPendingRecompute(bool pending);
    void setAppliedProfileName(std::optional<QString> name);
    void setExportHistory(std::vector<ExportRecord> history);
    void setExportProfiles(std::vector<ExportProfile> profiles);
    ImportedImagePtr addImportedImage(const std::filesystem::path& path, const LightDecodedImage& decoded,
                                      std::optional<double> qualityOverride);
    int threadsForNextEncode() const;
    // What the listed images keep in memory beside their encodes (encoded
    // outputs, thumbnails) is taken from the memory budget too: settled
    // whenever it changes, and from the megabytes an encode gives back.
    std::uint64_t imageMemoryBytes() const;
    void settleImageMemory();
    void returnEncodeMemory(int megabytes);
    // Gives the heap freed on the main thread back to the system, from the pool.
    void releaseFreedHeapSoon();

    // Published state.
    std::vector<ImportedImagePtr> m_images;
    double m_quality = 75;
    ImageFormat m_outputFormat = ImageFormat::jpeg;
    std::optional<QString> m_exportError;
    bool m_isEncoding = false;
    std::vector<ImportFailure> m_importFailures;
    std::vector<ExportRecord> m_exportHistory;
    std::vector<ExportProfile> m_exportProfiles;
    std::optional<std::filesystem::path> m_lastAppliedProfileFolder;
    std::optional<QString> m_appliedProfileName;
    bool m_hasPendingRecompute = false;
    bool m_isQualitySliderEditing = false;
    bool m_sessionRestored = false;
    bool m_shuttingDown = false;
    // Coroutines of the workspace still running; shared with them, since one
    // may end after the model.
    std::shared_ptr<int> m_liveTasks = std::make_shared<int>(0);

    // The queue.
    Options m_options;
    int m_cores;
    QTimer m_recomputeDebounce;  // the quality stream, debounced
    QHash<QUuid, std::shared_ptr<EncodeTask>> m_encodeTasks;
    // Shared with the tasks, which may give permits back after the model is gone.
    std::shared_ptr<AsyncSemaphore> m_encodeSemaphore;
    std::shared_ptr<AsyncSemaphore> m_encodeMemoryBudget;
    QSet<QUuid> m_activeEncodeImageIDs;
    QSet<QUuid> m_pendingReEncodeImageIDs;
    PreparedSourceCache m_preparedSources;
    int m_imageMemoryMB = 0;  // taken from m_encodeMemoryBudget for what the images keep
    std::atomic<bool> m_heapReleaseQueued{false};
    // Encodes, inspections and pass-through reads; bounded by the semaphores
    // and by inspectConcurrently, not by the pool.
    QThreadPool m_pool;
};

// The encode memory budget in megabytes for a machine with this much
// physical memory: an eighth of it, at most 4096; 512 below 4 GiB.
int encodeMemoryBudgetMB(std::uint64_t physicalMemoryBytes);
// The machine's physical memory in bytes (0 when unknown).
std::uint64_t physicalMemoryBytes();

}  // namespace tessvane

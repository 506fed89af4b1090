#include "cli/BatchRun.h"

#include "common/Paths.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"
#include "engine/MemoryBudget.h"
#include "storage/ExportFilenameAllocator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace tessvane::cli {
namespace {

// Everything the workers touch. It is shared rather than borrowed because an
// interrupted run returns while workers may still be inside an encode.
struct BatchState {
    std::vector<std::string> paths;
    std::filesystem::path folder;
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    // Held for the whole run (and by workers still finishing after an
    // interruption): the sources stay protected and the names reserved.
    ExportFilenameAllocator allocator;
    std::vector<std::string> names;
    CompressFunction compress;

    std::mutex mutex;
    std::condition_variable reported;
    std::size_t nextIndex = 0;  // claimed in input order
    std::deque<std::pair<std::size_t, ImageCompressionResult>> reports;

    std::stop_source stop;  // the workers' side of an interruption
    std::shared_mutex writeGate;
    std::optional<MemoryBudget> memoryBudget;
    int threadsPerFile = 1;

    void report(std::size_t index, ImageCompressionResult result) {
        {
            std::lock_guard lock(mutex);
            reports.emplace_back(index, std::move(result));
        }
        reported.notify_one();
    }
};

void runWorker(const std::shared_ptr<BatchState>& state) {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(state->mutex);
            if (state->nextIndex == state->paths.size() || state->stop.stop_requested()) return;
            index = state->nextIndex++;
        }
        const std::string& path = state->paths[index];
        bool committed = false;
        CompressOptions options;
        options.stopToken = state->stop.get_token();
        options.threads = state->threadsPerFile;
        options.writeGate = &state->writeGate;
        if (state->memoryBudget) options.memoryBudget = &*state->memoryBudget;
        // A written output is reported while the gate is still held, so an
        // interruption cannot fall between the file appearing and the report.
        options.committed = [&](const ImageCompressionResult& result) {
            committed = true;
            state->report(index, result);
        };
        ImageCompressionResult result;
        try {
            result = state->compress(path, state->folder, state->format, state->quality, state->names[index],
                                     options);
        } catch (...) {
            // The engine never throws; this keeps one broken file from
            // taking the whole report with it.
            result = ImageCompressionResult::failure(
                path, ImageCompressor::fileSize(path),
                ImageProcessingError::decodingFailed().localizedDescription());
        }
        if (!committed) state->report(index, std::move(result));
    }
}

}  // namespace

std::vector<std::string> allocateDestinationFilenames(const std::vector<std::string>& paths,
                                                      const std::filesystem::path& folder,
                                                      ImageFormat format) {
    ExportFilenameAllocator allocator = ExportFilenameAllocator::forBatch(paths, folder);
    return allocateDestinationFilenames(allocator, paths, format);
}

std::vector<std::string> allocateDestinationFilenames(ExportFilenameAllocator& allocator,
                                                      const std::vector<std::string>& paths,
                                                      ImageFormat format) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths) {
        names.push_back(allocator.filename(baseNameWithoutExtension(path), fileExtension(format)));
    }
    return names;
}

BatchOutcome compressAll(const std::vector<std::string>& paths, const std::filesystem::path& folder,
                         ImageFormat format, double quality, const BatchRunOptions& options,
                         const CompressFunction& compress) {
    BatchOutcome outcome;
    outcome.results.resize(paths.size());
    if (paths.empty()) return outcome;

    auto state = std::make_shared<BatchState>();
    state->paths = paths;
    state->folder = folder;
    state->format = format;
    state->quality = quality;
    state->allocator = ExportFilenameAllocator::forBatch(paths, folder);
    state->names = allocateDestinationFilenames(state->allocator, paths, format);
    state->compress = compress;
    state->threadsPerFile = options.threadsPerFile;
    if (options.memoryBudgetBytes) state->memoryBudget.emplace(*options.memoryBudgetBytes);

    // Wakes the coordinator below; taking the mutex first means the wake-up
    // cannot slip in between its check and its wait.
    const std::stop_callback wakeOnInterrupt(options.interrupt, [&state] {
        std::lock_guard lock(state->mutex);
        state->reported.notify_all();
    });

    const auto workerCount = static_cast<std::size_t>(
        std::min<long long>(std::max<long long>(options.jobs, 1), static_cast<long long>(paths.size())));
    std::vector<std::thread> workers;
    workers.reserve(workerCount);
    for (std::size_t i = 0; i < workerCount; ++i) {
        try {
            workers.emplace_back(runWorker, state);
        } catch (const std::system_error&) {
            // Out of threads or of address space for their stacks: the
            // workers already started share the files between them.
            if (workers.empty()) throw;
            break;
        }
    }

    // Only this thread writes the result slots.
    std::vector<bool> finished(paths.size(), false);
    std::size_t done = 0;
    auto collect = [&](std::unique_lock<std::mutex>&) {
        while (!state->reports.empty()) {
            auto [index, result] = std::move(state->reports.front());
            state->reports.pop_front();
            outcome.results[index] = std::move(result);
            finished[index] = true;
            ++done;
        }
    };
    while (done < paths.size() && !options.interrupt.stop_requested()) {
        std::unique_lock lock(state->mutex);
        state->reported.wait_for(lock, std::chrono::seconds(1), [&] {
            return !state->reports.empty() || options.interrupt.stop_requested();
        });
        collect(lock);
        lock.unlock();
        if (options.progress) options.progress(done, paths.size());
    }

    if (done < paths.size()) {
        outcome.interrupted = true;
        state->stop.request_stop();
        // Writes already past their last look at the stop finish (and report)
        // before this lock is granted; every later one sees the stop.
        { std::unique_lock gate(state->writeGate); }
        std::unique_lock lock(state->mutex);
        collect(lock);
        lock.unlock();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!finished[i]) {
                outcome.results[i] =
                    ImageCompressionResult::cancellation(paths[i], ImageCompressor::fileSize(paths[i]));
            }
        }
        for (std::thread& worker : workers) worker.detach();
        return outcome;
    }
    for (std::thread& worker : workers) worker.join();
    return outcome;
}

BatchOutcome compressAll(const std::vector<std::string>& paths, const std::filesystem::path& folder,
                         ImageFormat format, double quality, const BatchRunOptions& options) {
    return compressAll(paths, folder, format, quality, options, [](auto&&... arguments) {
        return ImageCompressor::compress(std::forward<decltype(arguments)>(arguments)...);
    });
}

}  // namespace tessvane::cli

#include "cli/BatchRun.h"

#include "common/Paths.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"
#include "storage/ExportFilenameAllocator.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tessvane::cli {

std::vector<std::string> allocateDestinationFilenames(const std::vector<std::string>& paths,
                                                      ImageFormat format) {
    ExportFilenameAllocator allocator;
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths) {
        names.push_back(allocator.filename(baseNameWithoutExtension(path), fileExtension(format)));
    }
    return names;
}

std::vector<ImageCompressionResult> compressAll(const std::vector<std::string>& paths,
                                                const std::filesystem::path& folder, ImageFormat format,
                                                double quality, long long jobs,
                                                const CompressFunction& compress) {
    const std::vector<std::string> names = allocateDestinationFilenames(paths, format);
    std::vector<ImageCompressionResult> results(paths.size());
    if (paths.empty()) return results;

    std::mutex mutex;
    std::condition_variable finished;
    size_t nextIndex = 0;  // guarded by mutex; claimed in input order
    std::deque<std::pair<size_t, ImageCompressionResult>> reports;

    auto worker = [&] {
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                if (nextIndex == paths.size()) return;
                index = nextIndex++;
            }
            ImageCompressionResult result;
            try {
                result = compress(paths[index], folder, format, quality, names[index]);
            } catch (...) {
                // The engine never throws; this keeps one broken file from
                // taking the whole report with it.
                result = ImageCompressionResult::failure(paths[index], ImageCompressor::fileSize(paths[index]),
                                                         ImageProcessingError::decodingFailed().localizedDescription());
            }
            {
                std::lock_guard lock(mutex);
                reports.emplace_back(index, std::move(result));
            }
            finished.notify_one();
        }
    };

    const auto workerCount = static_cast<size_t>(std::min<long long>(std::max<long long>(jobs, 1),
                                                                     static_cast<long long>(paths.size())));
    std::vector<std::thread> workers;
    workers.reserve(workerCount);
    for (size_t i = 0; i < workerCount; ++i) workers.emplace_back(worker);

    // Only this thread writes the result slots.
    for (size_t received = 0; received < paths.size(); ++received) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return !reports.empty(); });
        auto [index, result] = std::move(reports.front());
        reports.pop_front();
        lock.unlock();
        results[index] = std::move(result);
    }
    for (std::thread& thread : workers) thread.join();
    return results;
}

std::vector<ImageCompressionResult> compressAll(const std::vector<std::string>& paths,
                                                const std::filesystem::path& folder, ImageFormat format,
                                                double quality, long long jobs) {
    return compressAll(paths, folder, format, quality, jobs,
                       [](const std::string& path, const std::filesystem::path& destination, ImageFormat f,
                          double q, const std::optional<std::string>& name) {
                           return ImageCompressor::compress(path, destination, f, q, name);
                       });
}

}  // namespace tessvane::cli

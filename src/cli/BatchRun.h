#pragma once

#include "engine/CompressOptions.h"
#include "engine/ImageCompressionResult.h"
#include "engine/ImageFormat.h"
#include "storage/ExportFilenameAllocator.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessvane::cli {

using CompressFunction = std::function<ImageCompressionResult(
    const std::string& path, const std::filesystem::path& folder, ImageFormat format, double quality,
    const std::optional<std::string>& destinationFilename, const CompressOptions& options)>;

// How a run goes beyond its files.
struct BatchRunOptions {
    long long jobs = 1;      // files in flight at most
    int threadsPerFile = 1;  // codec threads each file may use
    // Once triggered (the user pressed Ctrl-C), no file starts, the files in
    // flight are abandoned without leaving anything on disk, and the run
    // returns at once with what had finished.
    std::stop_token interrupt;
    // Called on the coordinating thread after every finished file and about
    // once a second in between.
    std::function<void(std::size_t done, std::size_t total)> progress;
    // When set, files are admitted into flight only while the sum of their
    // estimated peak memory fits in these bytes; a file that can never fit
    // fails with the out-of-memory text and the others go on.
    std::optional<std::uint64_t> memoryBudgetBytes;
};

struct BatchOutcome {
    std::vector<ImageCompressionResult> results;  // one per path, in input order
    bool interrupted = false;                     // the files not finished carry a cancelled result
};

// The output name of each input, in input order, fixed before any
// compression so that parallel finishing cannot change who gets the plain
// name. Names of the batch's own sources in folder are never handed out.
// The allocator keeps the names and the sources guarded for as long as it
// lives: keep it until the last output is written.
std::vector<std::string> allocateDestinationFilenames(ExportFilenameAllocator& allocator,
                                                      const std::vector<std::string>& paths,
                                                      ImageFormat format);
std::vector<std::string> allocateDestinationFilenames(const std::vector<std::string>& paths,
                                                      const std::filesystem::path& folder,
                                                      ImageFormat format);

// Compresses every path into folder with at most `jobs` files in flight,
// started in input order. After an interruption the workers still busy are
// left to finish on their own (they write nothing); the caller is expected to
// report and end the process.
BatchOutcome compressAll(const std::vector<std::string>& paths, const std::filesystem::path& folder,
                         ImageFormat format, double quality, const BatchRunOptions& options,
                         const CompressFunction& compress);

// Same, with the engine's compressor.
BatchOutcome compressAll(const std::vector<std::string>& paths, const std::filesystem::path& folder,
                         ImageFormat format, double quality, const BatchRunOptions& options);

}  // namespace tessvane::cli

#include "engine/ImageCompressor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tessvane {
namespace {

using test::TempDir;

// Compressions running side by side share the decoders' and encoders' library
// state, the colour management, the thread budget and the quantiser's OpenMP
// pool. Under ThreadSanitizer (scripts/tsan-tests.sh) this is the test that
// shows a race; in any build every file written in parallel must be the one a
// lone call gives.
TEST(ImageCompressorConcurrency, ParallelCompressionsWriteWhatALoneCallWould) {
    struct Job {
        std::string source;
        ImageFormat format;
        std::string expected;
        std::string outputName;
    };
    // Each source format goes to two output formats and each output format
    // comes from two sources: twelve calls, every format in and out.
    const char* const sources[] = {"landscape.png",  "landscape.jpg",  "landscape.heic",
                                   "landscape.avif", "landscape.webp", "landscape.jxl"};
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        for (std::size_t shift = 0; shift < 2; ++shift) {
            const ImageFormat format = kAllImageFormats[(i + shift) % kAllImageFormats.size()];
            const std::string path = std::string(TESSVANE_SAMPLES_DIR) + "/" + sources[i];
            jobs.push_back({path, format, ImageCompressor::encodeFile(path, format, 60),
                            std::to_string(jobs.size()) + "." + std::string(fileExtension(format))});
        }
    }

    TempDir dir;
    std::vector<ImageCompressionResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (std::size_t job = next++; job < jobs.size(); job = next++) {
                results[job] = ImageCompressor::compress(jobs[job].source, dir.path(), jobs[job].format, 60,
                                                         jobs[job].outputName);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].source + " to " + std::string(rawValue(jobs[i].format)));
        ASSERT_FALSE(results[i].failed()) << *results[i].error;
        EXPECT_TRUE(test::readFile(dir / jobs[i].outputName) == jobs[i].expected);
    }
}

}  // namespace
}  // namespace tessvane

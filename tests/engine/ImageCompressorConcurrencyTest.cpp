#include "engine/ImageCompressor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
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

// One prepared source shared by calls that each bring their own thread limit
// and stop token: the stopped ones end cancelled, the others give exactly
// what a lone call with the same limit gives.
TEST(ImageCompressorConcurrency, CallsWithTheirOwnLimitsAndStopsDoNotDisturbEachOther) {
    const PreparedSource prepared =
        ImageCompressor::prepare(test::readFile(std::string(TESSVANE_SAMPLES_DIR) + "/landscape.jpg"));
    struct Job {
        ImageFormat format;
        int threads;
        bool stopped;
        std::string expected;
    };
    std::vector<Job> jobs;
    for (const ImageFormat format : kAllImageFormats) {
        for (const int threads : {1, 2}) {
            CallOptions lone;
            lone.threads = threads;
            const bool stopped = (jobs.size() % 3) == 1;
            jobs.push_back({format, threads, stopped,
                            stopped ? std::string() : ImageCompressor::encode(prepared, format, 60, lone)});
        }
    }

    std::vector<std::string> outputs(jobs.size());
    std::vector<int> cancelled(jobs.size(), 0);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (std::size_t job = next++; job < jobs.size(); job = next++) {
                std::stop_source stop;
                CallOptions options;
                options.threads = jobs[job].threads;
                options.stopToken = stop.get_token();
                // The stop comes from inside the call, at its first sign of
                // progress, so that it always lands while the call runs.
                if (jobs[job].stopped) options.progress = [&stop](double) { stop.request_stop(); };
                try {
                    outputs[job] = ImageCompressor::encode(prepared, jobs[job].format, 60, options);
                } catch (const CancellationError&) {
                    cancelled[job] = 1;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(std::string(rawValue(jobs[i].format)) + " with " + std::to_string(jobs[i].threads) +
                     " threads" + (jobs[i].stopped ? ", stopped" : ""));
        EXPECT_EQ(cancelled[i], jobs[i].stopped ? 1 : 0);
        if (!jobs[i].stopped) {
            EXPECT_TRUE(outputs[i] == jobs[i].expected);
        }
    }
}

}  // namespace
}  // namespace tessvane

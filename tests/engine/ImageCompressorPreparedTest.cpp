#include "engine/ImageCompressor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tessvane {
namespace {

std::string sample(const std::string& name) {
    return test::readFile(std::string(TESSVANE_SAMPLES_DIR) + "/" + name);
}

// A quality or format change encodes again from the prepared source; it must
// give exactly what encoding the file would, down to the lossless repack of
// a JPEG into JPEG XL and the second candidates.
TEST(ImageCompressorPrepared, ReencodesAreByteIdenticalToEncodingTheFile) {
    for (const char* name : {"landscape.jpg", "landscape.heic", "icon.png", "screenshot.png"}) {
        const std::string bytes = sample(name);
        const PreparedSource prepared = ImageCompressor::prepare(bytes);
        // The 8-bit buffer at least; an 8-bit frame is not held a second time.
        const auto pixels = static_cast<std::uint64_t>(prepared.width()) * prepared.height();
        EXPECT_GE(prepared.memoryBytes(), pixels * 4);
        EXPECT_LT(prepared.memoryBytes(), pixels * 8 + bytes.size() + 65536);
        for (const ImageFormat format : kAllImageFormats) {
            for (const double quality : {40.0, 95.0}) {
                SCOPED_TRACE(std::string(name) + " to " + std::string(rawValue(format)) + " at " +
                             std::to_string(quality));
                EXPECT_TRUE(ImageCompressor::encode(prepared, format, quality) ==
                            ImageCompressor::encode(bytes, format, quality));
            }
        }
    }
}

// A stop between stages: the call comes back cancelled, told apart from a
// failure, and nothing reaches the folder.
TEST(ImageCompressorPrepared, AStoppedCompressionIsCancelledAndWritesNothing) {
    const std::string source = std::string(TESSVANE_SAMPLES_DIR) + "/landscape.png";
    for (const ImageFormat format : kAllImageFormats) {
        for (const double stopAt : {0.0, 0.35}) {
            SCOPED_TRACE(std::string(rawValue(format)) + " stopped at " + std::to_string(stopAt));
            test::TempDir dir;
            std::stop_source stop;
            CompressOptions options;
            options.stopToken = stop.get_token();
            options.progress = [&](double fraction) {
                if (fraction >= stopAt) stop.request_stop();
            };
            if (stopAt == 0.0) stop.request_stop();
            const ImageCompressionResult result =
                ImageCompressor::compress(source, dir.path(), format, 75, "out", options);
            EXPECT_TRUE(result.cancelled);
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
            EXPECT_THROW(ImageCompressor::encode(ImageCompressor::prepare(sample("landscape.png")), format,
                                                 75, options),
                         CancellationError);
        }
    }
}

// A call limited to one thread keeps every codec to its calling thread: the
// process never has more threads during the call than before it (the
// counting thread aside). x265 alone always encodes on a frame thread of its
// own while the calling thread waits for it: still one thread at work.
TEST(ImageCompressorPrepared, ACallLimitedToOneThreadStartsNoOtherThread) {
    const PreparedSource prepared = ImageCompressor::prepare(sample("landscape.jpg"));
    CallOptions options;
    options.threads = 1;
    for (const ImageFormat format : kAllImageFormats) {
        SCOPED_TRACE(rawValue(format));
        const std::size_t extra = test::extraThreadsDuring([&] {
            (void)ImageCompressor::encode(prepared, format, 70, options);
            (void)ImageCompressor::encode(prepared, format, 98, options);
        });
        const std::size_t libraryThread = format == ImageFormat::heic ? 1 : 0;
        EXPECT_LE(extra, libraryThread);
    }
}

// What a held prepared source costs the process is what memoryBytes() says,
// which is what the app counts against its memory budget: a photo whose
// frame shares the 8-bit buffer's pixels keeps no second allocation of
// them, not even an emptied one.
TEST(ImageCompressorPrepared, AHeldSourceTakesNoMoreHeapThanItsMemoryBytes) {
#if defined(TESSVANE_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocator replaces malloc, whose figures this reads";
#endif
    const auto heapInUse = [] {
        const struct mallinfo2 heap = mallinfo2();
        return static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
    };
    CallOptions options;
    options.threads = 1;  // every allocation in this thread's view of the heap
    for (const char* name : {"landscape.jpg", "landscape.png"}) {
        SCOPED_TRACE(name);
        const std::string bytes = sample(name);
        (void)ImageCompressor::prepare(bytes, options);  // the libraries' one-time set-up
        const std::int64_t before = heapInUse();
        const PreparedSource prepared = ImageCompressor::prepare(bytes, options);
        const std::int64_t held = heapInUse() - before;
        const auto pixels = static_cast<std::int64_t>(prepared.width()) * prepared.height();
        EXPECT_GE(held, pixels * 4);
        EXPECT_LT(held, static_cast<std::int64_t>(prepared.memoryBytes()) + pixels);
    }
}

}  // namespace
}  // namespace tessvane

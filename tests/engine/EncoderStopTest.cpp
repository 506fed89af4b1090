#include "engine/CompressOptions.h"
#include "engine/ImageCompressor.h"
#include "engine/Image.h"
#include "engine/SourceFixtures.h"
#include "engine/analyze/ImageAnalyzer.h"
#include "engine/encode/ChromaDetail.h"
#include "engine/encode/JPEGEncoder.h"
#include "engine/encode/NativeImageIOEncoder.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/encode/WebPEncoder.h"
#include "engine/plan/EncodingStrategy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>

namespace tessvane {
namespace {

using test::TempDir;

// Noise over a gradient: nothing for a codec to find, so every encode of it
// takes long enough (well over a tenth of a second here) to be stopped while
// it runs.
std::uint8_t noisySample(int x, int y, int c) {
    const std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                               static_cast<std::uint32_t>(c) * 83492791u;
    return static_cast<std::uint8_t>(((x + y) / 24 + (hash >> 7) % 96) & 0xFF);
}

std::string noisePng(int width, int height) {
    {
        test::PngFixture fixture;
        fixture.width = width;
        fixture.height = height;
        fixture.colorType = test::kPngRGB;
        fixture.samples.resize(static_cast<std::size_t>(fixture.width) * fixture.height * 3);
        std::size_t i = 0;
        for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
                for (int c = 0; c < 3; ++c) fixture.samples[i++] = noisySample(x, y, c);
            }
        }
        return test::makePng(fixture);
    }
}

// x265 and aom offer no way into a running encode: the stop lands when the
// pass ends, so a smaller picture shows the same thing without the wait.
// The large one stays under 4,194,304 pixels, above which libimagequant
// 2.17 converts row by row and never frees those rows (a leak of its own
// that the sanitizer run would report).
const std::string& sourceFor(ImageFormat format) {
    static const std::string large = noisePng(2000, 2000);
    static const std::string small = noisePng(640, 480);
    return format == ImageFormat::heic || format == ImageFormat::avif ? small : large;
}

// A stop requested from the test's thread as soon as the call reports that
// its encode is starting: the end of the decode's share of an encode from
// the file bytes (the first 30 %).
class StopOnceEncoding {
public:
    std::function<void(double)> progress() {
        return [this](double fraction) {
            if (fraction < 0.3) return;
            const std::lock_guard lock(m_mutex);
            m_encoding = true;
            m_changed.notify_all();
        };
    }
    void requestStopWhenEncoding(std::stop_source& stop) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_encoding || m_finished; });
        lock.unlock();
        stop.request_stop();
    }
    void finished() {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_encoding = false;
    bool m_finished = false;
};

class StopDuringEncode : public ::testing::TestWithParam<ImageFormat> {};

TEST_P(StopDuringEncode, ReturnsCancelledAndWritesNothing) {
    TempDir dir;
    const std::filesystem::path source = dir.path() / "noise.png";
    test::writeFile(source, sourceFor(GetParam()));
    const std::filesystem::path destination = dir.path() / "out";
    std::filesystem::create_directory(destination);

    std::stop_source stop;
    StopOnceEncoding watcher;
    CompressOptions options;
    options.threads = 2;
    options.stopToken = stop.get_token();
    // Quality 60 plans a lossy primary and an alternative for every format.
    options.progress = watcher.progress();
    ImageCompressionResult result;
    std::thread call([&] {
        result = ImageCompressor::compress(source.string(), destination, GetParam(), 60, std::nullopt, options);
        watcher.finished();
    });
    watcher.requestStopWhenEncoding(stop);
    call.join();

    EXPECT_TRUE(result.cancelled) << (result.error ? *result.error : "");
    EXPECT_TRUE(std::filesystem::is_empty(destination));
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, StopDuringEncode,
                         ::testing::Values(ImageFormat::png, ImageFormat::webp, ImageFormat::jxl, ImageFormat::jpeg,
                                           ImageFormat::heic, ImageFormat::avif),
                         [](const auto& info) { return std::string(fileExtension(info.param)); });

// The buffer's pixels as the decoded image the JPEG, HEIC and AVIF paths read.
Image imageOf(const RGBABuffer& rgba, bool hasAlpha) {
    Image image;
    image.width = rgba.width;
    image.height = rgba.height;
    image.bitsPerComponent = 8;
    image.hasAlphaChannel = hasAlpha;
    image.pixels8 = rgba.pixels;
    return image;
}

// The encoders with a hook in their library: a stop requested once the
// encoder has reported progress, so from inside it, comes out as
// CancellationError and not as a failure.
TEST(EncoderStop, HookedEncodersThrowCancellationOnceStoppedFromInside) {
    const RGBABuffer rgba = test::makeRGBABuffer(512, 512, false, noisySample);
    const Image image = imageOf(rgba, false);
    const ImageCharacteristics characteristics = ImageAnalyzer::analyze(rgba);
    const auto planFor = [&](ImageFormat format) { return EncodingStrategy::plan(characteristics, format, 60); };

    const struct {
        const char* name;
        std::function<void(const CallOptions&)> encode;
    } cases[] = {
        {"JPEG", [&](const CallOptions& o) { JPEGEncoder::encode(image, std::nullopt, 60, o); }},
        {"WebP", [&](const CallOptions& o) {
             WebPEncoder::encode(rgba, planFor(ImageFormat::webp), characteristics, o);
         }},
        {"PNG palette", [&](const CallOptions& o) {
             PNGQuantEncoder::encodePalette(rgba, planFor(ImageFormat::png), o);
         }},
        {"PNG lossless", [&](const CallOptions& o) {
             PNGQuantEncoder::encodeLossless(rgba, planFor(ImageFormat::png), o);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        int reports = 0;
        CallOptions options;
        options.stopToken = stop.get_token();
        options.progress = [&](double) {
            ++reports;
            stop.request_stop();
        };
        EXPECT_THROW(c.encode(options), CancellationError);
        EXPECT_GE(reports, 1) << "the stop must come from inside the encode";
    }
}

// The whole-image passes that run before an encoder's own hook is reached
// (flattening, the chroma check) look at the stop too, so that a stop that
// lands in them does not wait for the whole picture.
TEST(EncoderStop, PassesBeforeTheEncoderLookAtTheStop) {
    const RGBABuffer rgba = test::makeRGBABuffer(64, 64, true, noisySample);
    const Image image = imageOf(rgba, true);
    std::stop_source stop;
    stop.request_stop();
    CallOptions options;
    options.stopToken = stop.get_token();
    EXPECT_THROW(NativeImageIOEncoder::opaqueCopy(image, true, options), CancellationError);
    EXPECT_THROW(ChromaDetail::needsFullChroma(image, options), CancellationError);
    EXPECT_TRUE(NativeImageIOEncoder::opaqueCopy(image, true).has_value());
}

}  // namespace
}  // namespace tessvane

// The decoders and the caller's options: a stop ends a decode from inside
// the codec where the library lets us in, and a call limited to one thread
// keeps every codec on it.

#include "engine/CallOptions.h"
#include "engine/decode/ImageDecoder.h"

#include "SourceFixtures.h"
#include "support/TestSupport.h"

#include <avif/avif.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <libheif/heif.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tessvane {
namespace {

// Large enough that every codec splits the picture into many pieces of
// work (tiles, groups, rows) and would start threads if allowed, small
// enough to encode quickly.
constexpr int kWidth = 2048;
// 2048 x 1536 is 3,145,728 pixels.
constexpr int kHeight = 1536;

// A gradient under noise: flat pictures decode too fast to show anything,
// pure noise makes the lossy encoders slow.
std::uint8_t sampleAt(int x, int y, int channel) {
    // Mixes the coordinates and channel into a hash that serves only as pseudo-random noise; the
    // same inputs always give the same sample, so every encoder sees the same picture.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^
                      static_cast<std::uint32_t>(channel) * 83492791U;
    h ^= h >> 13;
    h *= 0x5bd1e995U;
    h ^= h >> 15;
    // A diagonal ramp with each channel shifted by 60, wrapping at 256. For example, x = 1024, y =
    // 0 and channel 2 give 127 + 0 + 120 = 247.
    const int base = (x * 255 / kWidth + y * 255 / kHeight + channel * 60) % 256;
    // Adds noise in -24..23 and clamps to 0..255, so the sample at 247 above can reach at most
    // 255.
    return static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(h % 48) - 24, 0, 255));
}

// Interleaved 8-bit RGB for the whole picture, built afresh on each call.
std::vector<std::uint8_t> rgbSamples() {
    return test::samples8(kWidth, kHeight, 3, sampleAt);
}

// Turns a failed library call into an exception carrying the given message, which ends the test
// that needed the source.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

std::string encodeHeic() {
    // Each libheif object is owned by a unique_ptr with its matching release function, so an early
    // throw from require frees it.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    require(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code ==
                heif_error_Ok,
            "no HEVC encoder");
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 60);
    // Fastest x265 preset, so encoding this large picture stays quick.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    heif_image* rawImage = nullptr;
    require(heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
                    .code == heif_error_Ok,
            "no image");
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    require(
        heif_image_add_plane(image.get(), heif_channel_interleaved, kWidth, kHeight, 8).code == heif_error_Ok,
        "no plane");
    // libheif may pad rows, so each row is copied to its own stride offset instead of in one
    // block.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::vector<std::uint8_t> rgb = rgbSamples();
    for (int y = 0; y < kHeight; ++y) {
        std::copy_n(rgb.data() + static_cast<std::size_t>(y) * kWidth * 3, kWidth * 3,
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
    }
    // Null options leave the encoding settings to libheif's defaults.
    require(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr).code ==
                heif_error_Ok,
            "HEIC encoding failed");
    std::string out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A lambda without captures converts to the function pointer libheif expects. The string to
    // append to arrives through userData, which is &out in the call below.
    writer.write = [](heif_context*, const void* data, std::size_t size, void* userData) {
        static_cast<std::string*>(userData)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    require(heif_context_write(context.get(), &writer, &out).code == heif_error_Ok, "HEIC writing failed");
    return out;
}

std::string encodeAvif() {
    std::unique_ptr<avifEncoder, decltype(&avifEncoderDestroy)> encoder(avifEncoderCreate(),
                                                                        avifEncoderDestroy);
    // The encode uses aom at its fastest speed and two threads, with the quantiser fixed at 30 for
    // every block.
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->maxThreads = 2;
    encoder->minQuantizer = encoder->maxQuantizer = 30;
    std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(
        avifImageCreate(kWidth, kHeight, 8, AVIF_PIXEL_FORMAT_YUV420), avifImageDestroy);
    std::vector<std::uint8_t> rgbBytes = rgbSamples();
    avifRGBImage rgb;
    // Fills the RGB description from the image, then overrides it to packed 3-byte RGB over the
    // sample buffer.
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.pixels = rgbBytes.data();
    rgb.rowBytes = kWidth * 3;
    require(avifImageRGBToYUV(image.get(), &rgb) == AVIF_RESULT_OK, "YUV conversion failed");
    require(avifEncoderAddImage(encoder.get(), image.get(), 1, AVIF_ADD_IMAGE_FLAG_SINGLE) == AVIF_RESULT_OK,
            "AVIF encoding failed");
    // libavif allocates the output; it is copied into the string before being freed.
    avifRWData output = AVIF_DATA_EMPTY;
    require(avifEncoderFinish(encoder.get(), &output) == AVIF_RESULT_OK, "AVIF encoding failed");
    std::string out(reinterpret_cast<const char*>(output.data), output.size);
    avifRWDataFree(&output);
    return out;
}

std::string encodeJxl() {
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    // The basic info needs its defaults before the size and channel fields are set.
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = kWidth;
    info.ysize = kHeight;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    require(JxlEncoderSetBasicInfo(encoder.get(), &info) == JXL_ENC_SUCCESS, "JXL basic info refused");
    JxlColorEncoding srgb;
    // JXL_FALSE selects colour sRGB, not grey.
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    require(JxlEncoderSetColorEncoding(encoder.get(), &srgb) == JXL_ENC_SUCCESS, "JXL colour refused");
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    const std::vector<std::uint8_t> rgb = rgbSamples();
    // Three channels of 8-bit samples in native byte order, with no row alignment.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    require(JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()) == JXL_ENC_SUCCESS,
            "JXL frame refused");
    // Input must be closed before output is drained, or the encoder would wait for more frames.
    JxlEncoderCloseInput(encoder.get());
    // Starts with 1 MiB. Each pass recomputes the write pointer from written, because the resize
    // below may move the buffer, and doubles the size whenever the encoder asks for more room.
    std::string out(1 << 20, '\0');
    std::size_t written = 0;
    for (;;) {
        auto* next = reinterpret_cast<std::uint8_t*>(out.data() + written);
        std::size_t available = out.size() - written;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &available);
        // The call lowers available by what it wrote, so written is the buffer size minus the
        // space left.
        written = out.size() - available;
        if (status == JXL_ENC_SUCCESS) break;
        require(status == JXL_ENC_NEED_MORE_OUTPUT, "JXL encoding failed");
        out.resize(out.size() * 2);
    }
    // Trims the unused tail of the last buffer.
    out.resize(written);
    return out;
}

std::string encodeWebP() {
    const std::vector<std::uint8_t> rgb = rgbSamples();
    std::uint8_t* output = nullptr;
    // Quality 75, with the stride equal to three bytes per pixel.
    const std::size_t size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 75, &output);
    require(size > 0, "WebP encoding failed");
    // The buffer belongs to libwebp, so it is copied out and then freed with WebPFree.
    std::string out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

std::string encodePng(bool interlaced) {
    test::PngFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.colorType = test::kPngRGB;
    const std::vector<std::uint8_t> rgb = rgbSamples();
    // Copies the samples element by element into the fixture's own sample vector.
    fixture.samples.assign(rgb.begin(), rgb.end());
    fixture.interlaced = interlaced;
    return test::makePng(fixture);
}

std::string encodeJpeg(bool progressive) {
    test::JpegFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.samples = rgbSamples();
    fixture.progressive = progressive;
    return test::makeJpeg(fixture);
}

// Each source is made once for the whole program.
const std::string& source(const std::string& name) {
    // std::map keeps references to its elements valid across later insertions, so a reference
    // returned once stays valid for the rest of the program.
    static std::map<std::string, std::string> made;
    if (const auto found = made.find(name); found != made.end()) return found->second;
    std::string bytes;
    // Exactly one branch matches a known name. An unknown name leaves bytes empty, so the require
    // below throws; an encoder returning nothing would throw with the same message.
    if (name == "PNG") bytes = encodePng(false);
    if (name == "interlaced PNG") bytes = encodePng(true);
    if (name == "JPEG") bytes = encodeJpeg(false);
    if (name == "progressive JPEG") bytes = encodeJpeg(true);
    if (name == "HEIC") bytes = encodeHeic();
    if (name == "AVIF") bytes = encodeAvif();
    if (name == "JPEG XL") bytes = encodeJxl();
    if (name == "WebP") bytes = encodeWebP();
    require(!bytes.empty(), "unknown source");
    return made.emplace(name, std::move(bytes)).first->second;
}

// Every name source() can make. Two container variants each test PNG's and JPEG's separate
// interlaced and progressive decode paths.
const std::vector<std::string> kAllSources = {"PNG",  "interlaced PNG", "JPEG",    "progressive JPEG",
                                              "HEIC", "AVIF",           "JPEG XL", "WebP"};

// A stop already requested: nothing is decoded, not even reported.
TEST(DecoderOptions, AStopRequestedBeforeTheCallThrowsAtOnce) {
    for (const std::string& name : kAllSources) {
        SCOPED_TRACE(name);
        // The stop is requested before the call starts, so the decoder sees it at its first check.
        std::stop_source stop;
        stop.request_stop();
        CallOptions options;
        options.stopToken = stop.get_token();
        int reports = 0;
        options.progress = [&](double) { ++reports; };
        EXPECT_THROW(ImageDecoder::decodeCGImageSource(source(name), options), CancellationError);
        // No progress report may come before the cancellation.
        EXPECT_EQ(reports, 0);
    }
}

// The stop comes at the first sign of progress, once the headers are read
// (for libpng and libjpeg, from inside the pixel loop): the call throws
// CancellationError rather than a decoding failure, and never gets as far
// as reporting the end of the decoding.
TEST(DecoderOptions, AStopDuringDecodingThrowsCancellation) {
    for (const std::string& name : kAllSources) {
        // Each source is stopped both in a single-threaded decode and in one allowed four threads.
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(name + " with " + std::to_string(threads) + " threads");
            std::stop_source stop;
            CallOptions options;
            options.threads = threads;
            options.stopToken = stop.get_token();
            double furthest = 0;
            options.progress = [&](double fraction) {
                furthest = std::max(furthest, fraction);
                // A report of exactly 0 does not trigger the stop; the first report above 0 does.
                if (fraction > 0) stop.request_stop();
            };
            EXPECT_THROW(ImageDecoder::decodeCGImageSource(source(name), options), CancellationError);
            // Confirms the callback actually ran and requested the stop, so the throw followed
            // progress and did not come from elsewhere.
            EXPECT_TRUE(stop.stop_requested());
            // A report of 1.0 would mean the decode got to the end despite the stop.
            EXPECT_LT(furthest, 1.0);
        }
    }
}

// Threads change how the work is spread, never the pixels; a token that is
// never triggered changes nothing either.
TEST(DecoderOptions, ThreadsAndAnUntriggeredTokenLeaveThePixelsAlone) {
    for (const std::string& name : kAllSources) {
        SCOPED_TRACE(name);
        // The default-options decode is the reference the threaded result is compared against.
        const DecodedSource plain = ImageDecoder::decodeCGImageSource(source(name));
        std::stop_source stop;
        CallOptions options;
        options.threads = 4;
        options.stopToken = stop.get_token();
        double furthest = 0;
        options.progress = [&](double fraction) { furthest = std::max(furthest, fraction); };
        const DecodedSource threaded = ImageDecoder::decodeCGImageSource(source(name), options);
        EXPECT_EQ(threaded.image.width, kWidth);
        EXPECT_EQ(threaded.image.height, kHeight);
        // Compares the whole 8-bit pixel buffers, so a single differing byte fails the source.
        EXPECT_TRUE(threaded.image.pixels8 == plain.image.pixels8);
        // A decode that runs to the end must report progress past the halfway point.
        EXPECT_GT(furthest, 0.5);
    }
}

// Limited to one thread, the decoders whose libraries can spread their work
// start none: the process never has more threads during the call than before
// it, the counting thread aside.
TEST(DecoderOptions, ADecodeLimitedToOneThreadStartsNoOtherThread) {
    // PNG and JPEG are left out; only these four sources decode through libraries that can spread
    // their work over threads.
    for (const char* name : {"HEIC", "AVIF", "JPEG XL", "WebP"}) {
        SCOPED_TRACE(name);
        const std::string& bytes = source(name);
        CallOptions options;
        options.threads = 1;
        // Counts the threads added while the lambda runs; the decoded result is discarded, since
        // only the count matters.
        EXPECT_EQ(test::extraThreadsDuring([&] { (void)ImageDecoder::decodeCGImageSource(bytes, options); }),
                  0u);
    }
}

}  // namespace
}  // namespace tessvane

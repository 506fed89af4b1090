#include "engine/encode/JXLEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/MemoryBudget.h"
#include "engine/MemoryEstimate.h"
#include "engine/decode/JPEGSource.h"

#include "engine/owners/JXLOwners.h"

#include <cstddef>
#include <new>

namespace tessvane::JXLEncoder {
namespace {

constexpr std::size_t kOutputChunk = 1 << 20;

[[noreturn]] void fail() {
    throw ImageProcessingError::encodingFailed("JPEG XL");
}

void check(JxlEncoderStatus status) {
    if (status != JXL_ENC_SUCCESS) fail();
}

// libjxl 0.7 does not report a failed allocation of its own: its image
// planes come from plain malloc and a null result stops the process
// (JXL_CHECK, a trap), whatever memory manager the encoder was given. Under
// an address-space limit, the one place where such allocations really fail,
// the room the encoder will need is looked for first, so that an image too
// large for it fails like any other allocation.
bool roomFor(std::uint64_t bytes) {
    return MemoryLimits::addressSpaceAvailable(bytes);
}

// An encoder with libjxl's worker threads limited to what one encode may
// take. The runner is declared first so that it outlives the encoder that
// calls into it.
struct Session {
    jxl::ThreadRunnerPtr runner;
    jxl::EncoderPtr encoder;
};

// Nothing on failure: the transcode reports failure only by absence.
std::optional<Session> makeSession(const CallOptions& options) {
    Session session;
    session.encoder.reset(JxlEncoderCreate(nullptr));
    if (!session.encoder) return std::nullopt;
    const int threads = options.threadCount();
    // With one thread the encoder's own serial path is cheaper than a pool
    // of one worker.
    if (threads > 1) {
        session.runner.reset(JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads)));
        if (!session.runner || JxlEncoderSetParallelRunner(session.encoder.get(), JxlThreadParallelRunner,
                                                           session.runner.get()) != JXL_ENC_SUCCESS) {
            return std::nullopt;
        }
    }
    return session;
}

void setColour(JxlEncoder* encoder, const std::optional<std::vector<std::uint8_t>>& icc) {
    if (icc) {
        check(JxlEncoderSetICCProfile(encoder, icc->data(), icc->size()));
        return;
    }
    JxlColorEncoding srgb{};
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    check(JxlEncoderSetColorEncoding(encoder, &srgb));
}

void setMode(JxlEncoderFrameSettings* settings, const EncodingPlan::Mode& mode) {
    switch (mode.kind) {
    case EncodingPlan::Mode::Kind::lossless:
        check(JxlEncoderSetFrameLossless(settings, JXL_TRUE));
        check(JxlEncoderSetFrameDistance(settings, 0));
        return;
    case EncodingPlan::Mode::Kind::lossy:
        check(JxlEncoderSetFrameDistance(settings, static_cast<float>(distance(mode.quality))));
        return;
    case EncodingPlan::Mode::Kind::nearLossless:
        // The planner gives near-lossless to WebP only.
        fail();
    }
    fail();
}

}  // namespace

double distance(double quality) {
    // Quality 100 still means lossy here: true lossless is its own mode.
    if (!(quality >= 0)) return 25;
    const double q = quality >= 99 ? 99 : quality;
    if (q >= 30) return 0.1 + (100 - q) * 0.09;
    return 53.0 / 3000.0 * q * q - 1.15 * q + 25;
}

std::vector<std::uint8_t> stripAlpha(const RGBABuffer& rgba) {
    const std::size_t pixels = rgba.pixels.size() / 4;
    std::vector<std::uint8_t> rgb(pixels * 3);
    const std::uint8_t* in = rgba.pixels.data();
    std::uint8_t* out = rgb.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
    return rgb;
}

std::string drainOutput(JxlEncoder* encoder) {
    std::string output;
    for (;;) {
        const std::size_t start = output.size();
        output.resize(start + kOutputChunk);
        auto* next = reinterpret_cast<std::uint8_t*>(output.data() + start);
        std::size_t available = kOutputChunk;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
        const std::size_t written = kOutputChunk - available;
        output.resize(start + written);
        if (status == JXL_ENC_SUCCESS) return output;
        if (status != JXL_ENC_NEED_MORE_OUTPUT || written == 0) fail();
    }
}

std::string encode(const RGBABuffer& rgba, bool hasAlpha, const EncodingPlan& plan, const CallOptions& options) {
    // A positive int always fits the 32-bit sizes of the basic info.
    if (rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() < static_cast<std::size_t>(rgba.pixelCount()) * 4) {
        fail();
    }
    if (!roomFor(MemoryEstimate::jxlEncoderBytes(rgba.pixelCount(), plan.mode.isLossless()))) {
        throw std::bad_alloc();
    }

    options.throwIfStopped();
    std::optional<Session> session = makeSession(options);
    if (!session) fail();
    JxlEncoder* encoder = session->encoder.get();
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (!settings) fail();

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(rgba.width);
    info.ysize = static_cast<std::uint32_t>(rgba.height);
    info.bits_per_sample = 8;
    info.exponent_bits_per_sample = 0;
    info.num_color_channels = 3;
    info.num_extra_channels = hasAlpha ? 1 : 0;
    info.alpha_bits = hasAlpha ? 8 : 0;
    info.alpha_exponent_bits = 0;
    // Lossless keeps the samples in the source space; lossy goes through
    // XYB, which is where libjxl's perceptual distance is measured.
    info.uses_original_profile = plan.mode.isLossless() ? JXL_TRUE : JXL_FALSE;
    check(JxlEncoderSetBasicInfo(encoder, &info));

    setColour(encoder, rgba.iccProfile);
    setMode(settings, plan.mode);
    // effortTier + 5: 7 for small images, 6 and 5 as they grow. libjxl 0.7
    // holds the whole frame in floats while it encodes, so the lower efforts
    // on large images are what keeps its peak memory (and time) in bounds.
    check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, plan.effortTier + 5));

    const JxlPixelFormat format{hasAlpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (hasAlpha) {
        check(JxlEncoderAddImageFrame(settings, &format, rgba.pixels.data(), rgba.pixels.size()));
    } else {
        // libjxl copies the frame when it is added, so the RGB copy goes
        // before the encode proper makes its own large buffers.
        const std::vector<std::uint8_t> rgb = stripAlpha(rgba);
        check(JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()));
    }
    JxlEncoderCloseInput(encoder);
    // libjxl 0.7 offers no way to stop an encode under way: a parallel
    // runner may report an error, but several encoder stages treat that as
    // a broken invariant and end the process (JXL_CHECK). The stop is seen
    // before the encode proper and by the pipeline after it.
    options.throwIfStopped();
    return drainOutput(encoder);
}

std::optional<std::string> transcodeJPEG(std::string_view jpeg, int effort, const CallOptions& options) {
    try {
        const SourceInfo header = JPEGSource::inspect(jpeg);
        const auto pixels = static_cast<std::int64_t>(header.width) * header.height;
        if (!roomFor(MemoryEstimate::jxlTranscodeBytes(pixels))) return std::nullopt;
    } catch (const ImageProcessingError&) {
        return std::nullopt;
    }
    std::optional<Session> session = makeSession(options);
    if (!session) return std::nullopt;
    JxlEncoder* encoder = session->encoder.get();
    // The container is what carries the reconstruction data.
    if (JxlEncoderUseContainer(encoder, JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderStoreJPEGMetadata(encoder, JXL_TRUE) != JXL_ENC_SUCCESS) {
        return std::nullopt;
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (!settings) return std::nullopt;
    // A setting the library refuses still leaves its default, which is fine
    // for a lossless repack. The JPEG's Exif and XMP travel in Brotli boxes;
    // they are a few kilobytes, so the strongest Brotli effort costs
    // milliseconds and saves a few hundred bytes per photo.
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_BROTLI_EFFORT, 11);
    if (JxlEncoderAddJPEGFrame(settings, reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()) !=
        JXL_ENC_SUCCESS) {
        return std::nullopt;
    }
    JxlEncoderCloseInput(encoder);
    try {
        return drainOutput(encoder);
    } catch (const ImageProcessingError&) {
        return std::nullopt;
    }
}

}  // namespace tessvane::JXLEncoder

#include "engine/decode/JXLSource.h"

#include "engine/color/ColorProfile.h"
#include "engine/decode/CodecHook.h"
#include "engine/ImageProcessingError.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/parallel_runner.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::JXLSource {
namespace {

[[noreturn]] void fail() {
    throw ImageProcessingError::decodingFailed();
}

void check(JxlDecoderStatus status) {
    if (status != JXL_DEC_SUCCESS) fail();
}

// A decoder over the whole file: the input is complete, so running out of
// it is an error, not a reason to wait.
JxlDecoderPtr makeDecoder(std::string_view bytes, int events) {
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder) fail();
    check(JxlDecoderSubscribeEvents(decoder.get(), events));
    check(
        JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    JxlDecoderCloseInput(decoder.get());
    return decoder;
}

// libjxl hands all of a frame's work (groups of 256 × 256 pixels, passes
// over them) to a parallel runner, which makes the runner the place where a
// stop can end the decoding of a large picture: once the caller has asked,
// the remaining tasks are skipped and the run fails, and so does the
// decoder. The work runs on the calling thread alone unless the call may
// use more threads.
struct Runner {
    CodecHook* hook = nullptr;
    JxlThreadParallelRunnerPtr threads;  // null: everything on the calling thread
};

// One run of libjxl's work, with the hook in front of each task.
struct Run {
    void* opaque;
    JxlParallelRunInit init;
    JxlParallelRunFunction task;
    CodecHook* hook;
};

JxlParallelRetCode initRun(void* run, std::size_t threadCount) {
    auto* r = static_cast<Run*>(run);
    return r->init(r->opaque, threadCount);
}

void runTask(void* run, std::uint32_t value, std::size_t thread) {
    auto* r = static_cast<Run*>(run);
    if (r->hook->proceed()) r->task(r->opaque, value, thread);
}

JxlParallelRetCode runParallel(void* runner, void* opaque, JxlParallelRunInit init,
                               JxlParallelRunFunction task, std::uint32_t begin, std::uint32_t end) {
    auto* owner = static_cast<Runner*>(runner);
    if (!owner->hook->proceed()) return JXL_PARALLEL_RET_RUNNER_ERROR;
    Run run{opaque, init, task, owner->hook};
    JxlParallelRetCode result = 0;
    if (owner->threads) {
        result = JxlThreadParallelRunner(owner->threads.get(), &run, initRun, runTask, begin, end);
    } else {
        result = initRun(&run, 1);
        for (std::uint32_t value = begin; result == 0 && value < end; ++value) runTask(&run, value, 0);
    }
    if (result != 0) return result;
    return owner->hook->ended() ? JXL_PARALLEL_RET_RUNNER_ERROR : 0;
}

// The decoder turns the picture upright itself (orientation is not kept) and
// then reports the upright size with the identity orientation, so the caller
// has nothing left to do.
SourceInfo readBasicInfo(JxlDecoder* decoder, JxlBasicInfo& basic) {
    check(JxlDecoderGetBasicInfo(decoder, &basic));
    if (!DecodeLimits::allows(basic.xsize, basic.ysize)) fail();
    SourceInfo info;
    info.width = static_cast<int>(basic.xsize);
    info.height = static_cast<int>(basic.ysize);
    info.orientation = 1;
    return info;
}

// Counts the displayed frames from wherever the decoder stands. Without a
// pixel event subscribed the decoder only reads frame headers and skips the
// frame data.
int countFrames(JxlDecoder* decoder) {
    int frames = 0;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder)) {
            case JXL_DEC_FRAME:
                ++frames;
                break;
            case JXL_DEC_SUCCESS:
                if (frames == 0) fail();
                return frames;
            default:
                fail();
        }
    }
}

bool isSRGB(const JxlColorEncoding& encoding) {
    const bool primariesMatch =
        encoding.color_space == JXL_COLOR_SPACE_GRAY ||
        (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB);
    return primariesMatch && encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

bool isDisplayP3(const JxlColorEncoding& encoding) {
    return encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_P3 &&
           encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Chooses the space the pixels come out in (where the decoder has a choice)
// and describes it. Must run at the colour-encoding event.
ColorSpace settleColorSpace(JxlDecoder* decoder, const JxlBasicInfo& basic) {
    JxlColorEncoding original{};
    const bool named = JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                          &original) == JXL_DEC_SUCCESS &&
                       (isSRGB(original) || isDisplayP3(original));
    if (!named && !basic.uses_original_profile) {
        // A lossy (XYB) image can come out in any encoded space; without a
        // colour engine in the decoder, sRGB is the one every output can
        // carry. Spaces wider than sRGB are clipped to it.
        JxlColorEncoding srgb{};
        srgb.color_space = basic.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
        srgb.white_point = JXL_WHITE_POINT_D65;
        srgb.primaries = JXL_PRIMARIES_SRGB;
        srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
        srgb.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
        JxlDecoderSetPreferredColorProfile(decoder, &srgb);  // a refusal shows in the data profile below
    }

    // Describe what the pixels are actually in, which is not always what the
    // file started from.
    JxlColorEncoding data{};
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
        JXL_DEC_SUCCESS) {
        if (isSRGB(data)) return ColorSpace::sRGB();
        if (isDisplayP3(data)) return ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true};
    }
    // The file's own ICC profile for lossless and JPEG-transcoded images, or
    // one the decoder derives from an encoded space we cannot name (linear,
    // BT.2020, ...), since there the decoder has no choice of output space.
    std::size_t iccSize = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &iccSize) !=
            JXL_DEC_SUCCESS ||
        iccSize == 0) {
        return ColorSpace::sRGB();
    }
    std::vector<std::uint8_t> icc(iccSize);
    check(JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                         icc.size()));
    // Same rule as every source: sRGB, grey and unreadable profiles mean plain sRGB.
    return ColorProfile::colorSpaceForICC(icc);
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    JxlDecoderPtr decoder = makeDecoder(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME);
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO) fail();
    JxlBasicInfo basic{};
    SourceInfo info = readBasicInfo(decoder.get(), basic);
    info.frameCount = countFrames(decoder.get());
    return info;
}

DecodedFrame decode(std::string_view bytes, const CallOptions& options) {
    options.throwIfStopped();
    CodecHook hook(&options);
    Runner runner{&hook, nullptr};
    if (options.threadCount() > 1) {
        runner.threads =
            JxlThreadParallelRunnerMake(nullptr, static_cast<std::size_t>(options.threadCount()));
        if (!runner.threads) fail();
    }
    JxlDecoderPtr decoder =
        makeDecoder(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE);
    check(JxlDecoderSetParallelRunner(decoder.get(), runParallel, &runner));
    // Premultiplied files come out straight, like every other source.
    check(JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE));

    JxlBasicInfo basic{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    DecodedFrame frame;
    Image& image = frame.image;
    bool haveBasicInfo = false;

    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        // A stop that made the runner fail shows as an error here.
        if (!hook.proceed()) hook.raiseIfEnded();
        switch (status) {
            case JXL_DEC_BASIC_INFO: {
                frame.info = readBasicInfo(decoder.get(), basic);
                haveBasicInfo = true;
                image.width = frame.info.width;
                image.height = frame.info.height;
                image.hasAlphaChannel = basic.alpha_bits > 0;
                image.premultiplied = false;
                // Float and deep integer sources keep their precision as 16 bits;
                // the decoder clamps float samples into range.
                if (basic.bits_per_sample > 8) {
                    format.data_type = JXL_TYPE_UINT16;
                    image.bitsPerComponent = 16;
                } else {
                    image.bitsPerComponent = 8;
                }
                break;
            }
            case JXL_DEC_COLOR_ENCODING:
                if (!haveBasicInfo) fail();
                image.colorSpace = settleColorSpace(decoder.get(), basic);
                break;
            case JXL_DEC_FRAME:
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                if (!haveBasicInfo) fail();
                const std::size_t samples =
                    static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
                std::size_t expected = 0;
                check(JxlDecoderImageOutBufferSize(decoder.get(), &format, &expected));
                void* buffer = nullptr;
                std::size_t bufferSize = 0;
                if (image.bitsPerComponent == 16) {
                    image.pixels16.assign(samples, 0);
                    buffer = image.pixels16.data();
                    bufferSize = samples * sizeof(std::uint16_t);
                } else {
                    image.pixels8.assign(samples, 0);
                    buffer = image.pixels8.data();
                    bufferSize = samples;
                }
                if (expected != bufferSize) fail();
                check(JxlDecoderSetImageOutBuffer(decoder.get(), &format, buffer, bufferSize));
                // Headers read; the pixels are nearly all the work.
                options.reportProgress(0.05);
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // Only the first frame is wanted. A still image has exactly one
                // displayed frame; an animation is counted again from the start,
                // this time without decoding any pixels.
                frame.info.frameCount = 1;
                if (basic.have_animation) {
                    JxlDecoderRewind(decoder.get());
                    check(JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FRAME));
                    check(JxlDecoderSetInput(
                        decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
                    JxlDecoderCloseInput(decoder.get());
                    frame.info.frameCount = countFrames(decoder.get());
                }
                options.reportProgress(1.0);
                return frame;
            default:
                // Errors, and running out of input: the file is all there is.
                fail();
        }
    }
}

}  // namespace tessvane::JXLSource

#include "engine/encode/WebPEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/owners/WebPOwners.h"

#include <algorithm>
#include <cstddef>
#include <exception>

namespace tessvane::WebPEncoder {
namespace {

using ContentClass = ImageCharacteristics::ContentClass;
using ModeKind = EncodingPlan::Mode::Kind;

[[noreturn]] void fail() {
    throw ImageProcessingError::encodingFailed("WebP");
}

// The pixel-format modes (lossless, near-lossless) trade speed for size by
// the same tiers as the method.
constexpr int kLosslessQualityByTier[] = {50, 70, 80};

int tierIndex(std::uint8_t effortTier) {
    return std::min<int>(effortTier, 2);
}

WebPPreset presetFor(const ImageCharacteristics& characteristics) {
    switch (characteristics.contentClass) {
    case ContentClass::graphic:
        return characteristics.hasAlpha ? WEBP_PRESET_ICON : WEBP_PRESET_TEXT;
    case ContentClass::screenshot:
        return WEBP_PRESET_TEXT;
    case ContentClass::illustration:
        return WEBP_PRESET_DRAWING;
    case ContentClass::photo:
    case ContentClass::noisyPhoto:
        return WEBP_PRESET_PHOTO;
    }
    return WEBP_PRESET_PHOTO;
}

// What the progress hook sees: the caller's stop and progress.
struct HookState {
    const CallOptions* options;
    std::exception_ptr failure;  // thrown by the progress callback, rethrown once libwebp has returned
};

// Called by libwebp between macroblock rows (lossy) or coding steps
// (lossless), on the encoding thread. Returning 0 makes libwebp give up
// with VP8_ENC_ERROR_USER_ABORT; an exception must not cross its frames.
int progressHook(int percent, const WebPPicture* picture) {
    auto* state = static_cast<HookState*>(picture->user_data);
    if (state->options->stopRequested()) return 0;
    try {
        state->options->reportProgress(percent / 100.0);
    } catch (...) {
        state->failure = std::current_exception();
        return 0;
    }
    return 1;
}

int memoryWrite(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    return WebPMemoryWrite(data, size, picture);
}

}  // namespace

WebPConfig makeConfig(const RGBABuffer& rgba, const EncodingPlan& plan,
                      const ImageCharacteristics& characteristics, const CallOptions& options) {
    WebPConfig config;
    if (!WebPConfigPreset(&config, presetFor(characteristics), 75)) fail();

    const int tier = tierIndex(plan.effortTier);
    const int tieredMethod = tier + 4;
    switch (plan.mode.kind) {
    case ModeKind::lossy:
        config.lossless = 0;
        config.quality = static_cast<float>(std::clamp(plan.mode.quality, 0.0, 100.0));
        // Alpha makes libwebp code a second plane; the slowest methods cost
        // too much for what they save there.
        config.method = rgba.hasAlpha ? 4 : tieredMethod;
        config.alpha_quality = 100;
        break;
    case ModeKind::nearLossless:
        config.lossless = 1;
        config.quality = static_cast<float>(kLosslessQualityByTier[tier]);
        config.method = tieredMethod;
        config.near_lossless = std::clamp(plan.mode.level, 0, 100);
        break;
    case ModeKind::lossless:
        config.lossless = 1;
        config.quality = static_cast<float>(kLosslessQualityByTier[tier]);
        config.method = tieredMethod;
        config.near_lossless = 100;
        break;
    }
    // Invisible pixels may take whatever colour codes cheapest.
    config.exact = 0;
    // libwebp's second thread (alpha plane and analysis in parallel for lossy,
    // two trial configurations at once for lossless) gives the same bytes as
    // a single thread, so it is worth taking whenever the budget has a spare
    // core. It never uses more than one extra thread.
    config.thread_level = options.threadCount() > 1 ? 1 : 0;

    if (!WebPValidateConfig(&config)) fail();
    return config;
}

std::string encodePicture(const RGBABuffer& rgba, const WebPConfig& config, const CallOptions& options) {
    // Checked before libwebp allocates its own copy of the pixels.
    if (rgba.width <= 0 || rgba.height <= 0 || rgba.width > WEBP_MAX_DIMENSION ||
        rgba.height > WEBP_MAX_DIMENSION ||
        rgba.pixels.size() < static_cast<std::size_t>(rgba.pixelCount()) * 4) {
        fail();
    }

    options.throwIfStopped();
    webp::Picture picture;
    if (!picture.initialised()) fail();
    WebPPicture* pic = picture.get();
    pic->use_argb = 1;
    pic->width = rgba.width;
    pic->height = rgba.height;
    const int stride = rgba.width * 4;
    // RGBX drops the alpha bytes, so an opaque image carries no alpha plane.
    const int imported = rgba.hasAlpha ? WebPPictureImportRGBA(pic, rgba.pixels.data(), stride)
                                       : WebPPictureImportRGBX(pic, rgba.pixels.data(), stride);
    if (!imported) fail();

    webp::MemoryWriter writer;
    pic->writer = memoryWrite;
    pic->custom_ptr = writer.get();
    HookState state{&options, nullptr};
    pic->progress_hook = progressHook;
    pic->user_data = &state;
    const int encoded = WebPEncode(&config, pic);
    if (state.failure) std::rethrow_exception(state.failure);
    if (pic->error_code == VP8_ENC_ERROR_USER_ABORT) throw CancellationError();
    if (!encoded || writer.get()->size == 0) fail();
    return std::string(reinterpret_cast<const char*>(writer.get()->mem), writer.get()->size);
}

std::string attach(const std::vector<std::uint8_t>& icc, std::string_view bitstream) {
    const webp::MuxPtr mux(WebPMuxNew());
    if (!mux) fail();
    const WebPData image{reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
    if (WebPMuxSetImage(mux.get(), &image, 1) != WEBP_MUX_OK) fail();
    const WebPData profile{icc.data(), icc.size()};
    if (WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1) != WEBP_MUX_OK) fail();
    webp::Data assembled;
    if (WebPMuxAssemble(mux.get(), assembled.get()) != WEBP_MUX_OK || assembled.get()->size == 0) fail();
    return std::string(reinterpret_cast<const char*>(assembled.get()->bytes), assembled.get()->size);
}

std::string encode(const RGBABuffer& rgba, const EncodingPlan& plan,
                   const ImageCharacteristics& characteristics, const CallOptions& options) {
    std::string bitstream = encodePicture(rgba, makeConfig(rgba, plan, characteristics, options), options);
    const auto& icc = rgba.iccProfile;
    if (!icc) return bitstream;
    try {
        return attach(*icc, bitstream);
    } catch (const ImageProcessingError&) {
        // The pixels are good; a file that looks slightly off in colour on
        // a wide-gamut screen beats no file.
        return bitstream;
    }
}

}  // namespace tessvane::WebPEncoder

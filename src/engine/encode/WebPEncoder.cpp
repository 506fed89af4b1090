#include "engine/encode/WebPEncoder.h"

#include "engine/color/ColorProfile.h"
#include "engine/ImageProcessingError.h"

#include <webp/mux.h>

#include <algorithm>
#include <cstddef>
#include <memory>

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

// A WebPPicture that frees its pixels however the encode ends.
class Picture {
public:
    Picture() {
        if (!WebPPictureInit(&m_picture)) fail();
    }
    ~Picture() { WebPPictureFree(&m_picture); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    WebPPicture* get() { return &m_picture; }

private:
    WebPPicture m_picture;
};

class MemoryWriter {
public:
    MemoryWriter() { WebPMemoryWriterInit(&m_writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&m_writer); }
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;
    WebPMemoryWriter* get() { return &m_writer; }

private:
    WebPMemoryWriter m_writer;
};

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// Bytes that libwebpmux allocated for us.
class AssembledData {
public:
    AssembledData() { WebPDataInit(&m_data); }
    ~AssembledData() { WebPDataClear(&m_data); }
    AssembledData(const AssembledData&) = delete;
    AssembledData& operator=(const AssembledData&) = delete;
    WebPData* get() { return &m_data; }

private:
    WebPData m_data;
};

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

std::string encodePicture(const RGBABuffer& rgba, const WebPConfig& config,
                          [[maybe_unused]] const CallOptions& options) {
    // Checked before libwebp allocates its own copy of the pixels.
    if (rgba.width <= 0 || rgba.height <= 0 || rgba.width > WEBP_MAX_DIMENSION ||
        rgba.height > WEBP_MAX_DIMENSION ||
        rgba.pixels.size() < static_cast<std::size_t>(rgba.pixelCount()) * 4) {
        fail();
    }

    Picture picture;
    WebPPicture* pic = picture.get();
    pic->use_argb = 1;
    pic->width = rgba.width;
    pic->height = rgba.height;
    const int stride = rgba.width * 4;
    // RGBX drops the alpha bytes, so an opaque image carries no alpha plane.
    const int imported = rgba.hasAlpha ? WebPPictureImportRGBA(pic, rgba.pixels.data(), stride)
                                       : WebPPictureImportRGBX(pic, rgba.pixels.data(), stride);
    if (!imported) fail();

    MemoryWriter writer;
    pic->writer = memoryWrite;
    pic->custom_ptr = writer.get();
    if (!WebPEncode(&config, pic) || writer.get()->size == 0) fail();
    return std::string(reinterpret_cast<const char*>(writer.get()->mem), writer.get()->size);
}

std::string attach(const std::vector<std::uint8_t>& icc, std::string_view bitstream) {
    const MuxPtr mux(WebPMuxNew());
    if (!mux) fail();
    const WebPData image{reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
    if (WebPMuxSetImage(mux.get(), &image, 1) != WEBP_MUX_OK) fail();
    const WebPData profile{icc.data(), icc.size()};
    if (WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1) != WEBP_MUX_OK) fail();
    AssembledData assembled;
    if (WebPMuxAssemble(mux.get(), assembled.get()) != WEBP_MUX_OK || assembled.get()->size == 0) fail();
    return std::string(reinterpret_cast<const char*>(assembled.get()->bytes), assembled.get()->size);
}

std::string encode(const RGBABuffer& rgba, const EncodingPlan& plan,
                   const ImageCharacteristics& characteristics, const CallOptions& options) {
    std::string bitstream = encodePicture(rgba, makeConfig(rgba, plan, characteristics, options), options);
    const auto icc = ColorProfile::embeddableICC(rgba.colorSpace);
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

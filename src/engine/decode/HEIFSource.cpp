#include "engine/decode/HEIFSource.h"

#include "engine/color/ColorProfile.h"
#include "engine/decode/CodecHook.h"
#include "engine/ImageProcessingError.h"
#include "engine/owners/HEIFOwners.h"
#include "engine/decode/HEVCDecoderPlugin.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tessvane::HEIFSource {
namespace {

using heif::ContextPtr;
using heif::DecodingOptionsPtr;
using heif::HandlePtr;
using heif::ImagePtr;
using heif::NclxPtr;

constexpr int kMaxHeifSide = 16'384;
static_assert(std::int64_t{kMaxHeifSide} * kMaxHeifSide <= DecodeLimits::kMaxPixels);

// CICP code points (ITU-T H.273) for the two spaces we can name.
constexpr int kPrimariesDisplayP3 = 12;
constexpr int kTransferSRGB = 13;

[[noreturn]] void fail() {
    throw ImageProcessingError::decodingFailed();
}

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) fail();
}

// The file parsed far enough to know its primary image, without any pixels.
struct OpenedFile {
    ContextPtr context;
    HandlePtr primary;
    SourceInfo info;
};

// threads: how many the decoding may keep busy, the calling thread included.
OpenedFile open(std::string_view bytes, int threads) {
    ContextPtr context(heif_context_alloc());
    if (!context) fail();
    // libheif checks this limit on every image it builds, auxiliary alpha
    // grids included, but only side by side: a hostile alpha grid of
    // 65535 × 65527 behind an 8 × 8 primary image passes a side limit and
    // makes it allocate gigabytes. A side limit whose square is our pixel
    // limit bounds the area too, at the cost of refusing HEIC images with a
    // side above 16,384 pixels.
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    // The tiles of a grid image are what libheif spreads over threads (each
    // tile's HEVC decoding itself runs on one). With 0 it starts none and
    // decodes every tile on the calling thread; with n it runs up to n tiles
    // at once on threads of its own while the calling thread waits.
    heif_context_set_max_decoding_threads(context.get(), threads > 1 ? threads : 0);
    // libheif's own HEVC decoder passes on pictures whose coded data ran out.
    check(HEVCDecoderPlugin::registerWith(context.get()));
    // Without copy: the bytes outlive the context, which dies with this call.
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr));

    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    HandlePtr primary(rawHandle);
    if (!primary) fail();

    SourceInfo info;
    // The handle's size already has the file's crop and rotation applied, and
    // so do the decoded pixels: nothing is left for the caller to orient.
    info.width = heif_image_handle_get_width(primary.get());
    info.height = heif_image_handle_get_height(primary.get());
    info.orientation = 1;
    info.frameCount = std::max(1, heif_context_get_number_of_top_level_images(context.get()));
    if (!DecodeLimits::allows(info.width, info.height)) fail();
    return {std::move(context), std::move(primary), info};
}

ColorSpace colorSpaceOf(const heif_image_handle* handle) {
    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0) {
        std::vector<std::uint8_t> icc(iccSize);
        check(heif_image_handle_get_raw_color_profile(handle, icc.data()));
        // Same rule as every source: sRGB, grey and unreadable profiles mean plain sRGB.
        return ColorProfile::colorSpaceForICC(icc);
    }
    heif_color_profile_nclx* rawNclx = nullptr;
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &rawNclx);
    const NclxPtr nclx(rawNclx);
    if (error.code == heif_error_Ok && nclx && nclx->color_primaries == kPrimariesDisplayP3 &&
        nclx->transfer_characteristics == kTransferSRGB) {
        return ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true};
    }
    // Other code points (BT.2020, PQ, HLG, ...) have no named space here;
    // sRGB is the nearest thing every output can carry.
    return ColorSpace::sRGB();
}

// libheif hands deep samples over in the low bits of 16-bit words; the
// engine's 16-bit images use the full range.
std::uint16_t widen(std::uint16_t sample, std::uint32_t maxValue) {
    const std::uint32_t clamped = std::min<std::uint32_t>(sample, maxValue);
    return static_cast<std::uint16_t>((clamped * 65535U + maxValue / 2) / maxValue);
}

// libheif counts the tiles of a grid image as it decodes them; a picture of
// one coded image gives no count.
struct TileProgress {
    CodecHook* hook = nullptr;
    int tiles = 0;
};

void onTilesStart(heif_progress_step step, int tiles, void* data) {
    if (step == heif_progress_step_load_tile) static_cast<TileProgress*>(data)->tiles = tiles;
}

void onTileDone(heif_progress_step step, int done, void* data) {
    const auto* progress = static_cast<TileProgress*>(data);
    if (step != heif_progress_step_load_tile || progress->tiles <= 0) return;
    // libheif cannot be stopped from here; the hook notes the stop, which the
    // HEVC plugin then honours on this thread.
    progress->hook->proceed(0.05 + 0.85 * done / progress->tiles);
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    return open(bytes, 1).info;
}

DecodedFrame decode(std::string_view bytes, const CallOptions& callOptions) {
    callOptions.throwIfStopped();
    CodecHook hook(&callOptions);
    OpenedFile file = open(bytes, callOptions.threadCount());
    heif_image_handle* handle = file.primary.get();
    if (!hook.proceed(0.05)) hook.raiseIfEnded();

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma =
        deep ? (hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    DecodingOptionsPtr options(heif_decoding_options_alloc());
    if (!options) fail();
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    TileProgress progress{&hook, 0};
    options->start_progress = onTilesStart;
    options->on_progress = onTileDone;
    options->progress_user_data = &progress;

    heif_image* rawImage = nullptr;
    heif_error error{};
    {
        const HEVCDecoderPlugin::HookScope scope(hook);
        error = heif_decode_image(handle, &rawImage, heif_colorspace_RGB, chroma, options.get());
    }
    const ImagePtr decoded(rawImage);
    // A stop that made the plugin fail shows as a decoding error.
    if (!hook.proceed(0.9)) hook.raiseIfEnded();
    check(error);
    if (!decoded) fail();

    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!DecodeLimits::allows(width, height)) fail();
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const std::size_t channels = hasAlpha ? 4 : 3;
    const std::size_t bytesPerSample = deep ? 2 : 1;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * bytesPerSample;
    if (!plane || stride < 0 || static_cast<std::size_t>(stride) < rowBytes) fail();

    DecodedFrame frame;
    frame.info = file.info;
    frame.info.width = width;
    frame.info.height = height;
    Image& image = frame.image;
    image.width = width;
    image.height = height;
    image.hasAlphaChannel = hasAlpha;
    image.premultiplied = hasAlpha && heif_image_is_premultiplied_alpha(decoded.get()) != 0;
    image.colorSpace = colorSpaceOf(handle);

    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (deep) {
        const int bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
        if (bits <= 8 || bits > 16) fail();
        const std::uint32_t maxValue = (1U << bits) - 1U;
        image.bitsPerComponent = 16;
        image.pixels16.assign(pixelCount * 4, 65535);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            std::uint16_t* out = image.pixels16.data() + static_cast<std::size_t>(y) * width * 4;
            for (int x = 0; x < width; ++x) {
                for (std::size_t c = 0; c < channels; ++c) {
                    // Little-endian by request, whatever the host order.
                    const std::uint8_t* sample = row + (static_cast<std::size_t>(x) * channels + c) * 2;
                    const auto value = static_cast<std::uint16_t>(sample[0] | (sample[1] << 8));
                    out[static_cast<std::size_t>(x) * 4 + c] = widen(value, maxValue);
                }
            }
        }
    } else {
        image.bitsPerComponent = 8;
        image.pixels8.assign(pixelCount * 4, 255);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            std::uint8_t* out = image.pixels8.data() + static_cast<std::size_t>(y) * width * 4;
            if (hasAlpha) {
                std::memcpy(out, row, rowBytes);
                continue;
            }
            for (int x = 0; x < width; ++x) std::memcpy(out + x * 4, row + x * 3, 3);
        }
    }
    return frame;
}

}  // namespace tessvane::HEIFSource

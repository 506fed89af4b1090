#include "engine/decode/HEVCDecoderPlugin.h"

#include <libde265/de265.h>
#include <libheif/heif_plugin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tessvane::HEVCDecoderPlugin {
namespace {

// Above libheif's own libde265 plugin (100), so the context picks this one.
constexpr int kPriority = 200;

thread_local CodecHook* t_hook = nullptr;

bool stopped() noexcept {
    return t_hook != nullptr && !t_hook->proceed();
}

// libheif reads the message of an error it is handed later; literals live
// long enough.
heif_error failure(heif_error_code code, heif_suberror_code subcode, const char* message) {
    return {code, subcode, message};
}

heif_error success() {
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_error stop() {
    return failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "stopped");
}

struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// Below, the functions libheif calls. An exception must not cross its
// frames: nothing in them throws, and noexcept makes sure of it.

const char* name() noexcept {
    return "libde265 HEVC decoder, faulty pictures refused";
}

void initialise() noexcept {
    // libde265 initialises itself with each decoder context.
}

void release() noexcept {}

int supports(heif_compression_format format) noexcept {
    return format == heif_compression_HEVC ? kPriority : 0;
}

heif_error newDecoder(void** decoder) noexcept {
    de265_decoder_context* context = de265_new_decoder();
    if (context == nullptr) return failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified, "");
    // A picture whose slices stopped early, or that libde265 could not
    // decode whole for another reason, never comes out. Without worker
    // threads everything is decoded on the calling thread, which keeps the
    // caller's thread budget.
    de265_set_parameter_bool(context, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
    *decoder = context;
    return success();
}

void freeDecoder(void* decoder) noexcept {
    de265_free_decoder(static_cast<de265_decoder_context*>(decoder));
}

// libheif hands over NAL units each behind a four-byte big-endian length:
// first the parameter sets of the item's configuration, then its data.
heif_error pushData(void* decoder, const void* data, std::size_t size) noexcept {
    auto* context = static_cast<de265_decoder_context*>(decoder);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t position = 0;
    if (stopped()) return stop();
    while (position < size) {
        if (size - position < 4)
            return failure(heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "");
        const std::uint32_t length = std::uint32_t{bytes[position]} << 24 |
                                     std::uint32_t{bytes[position + 1]} << 16 |
                                     std::uint32_t{bytes[position + 2]} << 8 | bytes[position + 3];
        position += 4;
        if (length > size - position) {
            return failure(heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "");
        }
        if (de265_push_NAL(context, bytes + position, static_cast<int>(length), 0, nullptr) != DE265_OK) {
            return failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified, "");
        }
        position += length;
    }
    return success();
}

heif_chroma chromaOf(de265_chroma chroma) {
    switch (chroma) {
        case de265_chroma_mono:
            return heif_chroma_monochrome;
        case de265_chroma_420:
            return heif_chroma_420;
        case de265_chroma_422:
            return heif_chroma_422;
        case de265_chroma_444:
            return heif_chroma_444;
    }
    return heif_chroma_undefined;
}

// The planes as libheif wants them, and the colour description of the
// stream (libheif overrides it with the file's own when there is one).
heif_error copyPicture(const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* raw = nullptr;
    heif_error error =
        heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                          mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chromaOf(chroma), &raw);
    if (error.code != heif_error_Ok) return error;
    std::unique_ptr<heif_image, ImageDeleter> image(raw);

    constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bits = de265_get_bits_per_pixel(picture, 0);
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        int stride = 0;
        const std::uint8_t* plane = de265_get_image_plane(picture, c, &stride);
        if (de265_get_bits_per_pixel(picture, c) != bits || width <= 0 || height <= 0 || plane == nullptr) {
            return failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "unusable planes");
        }
        error = heif_image_add_plane(image.get(), kChannels[c], width, height, bits);
        if (error.code != heif_error_Ok) return error;
        int outStride = 0;
        std::uint8_t* outPlane = heif_image_get_plane(image.get(), kChannels[c], &outStride);
        const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
        if (outPlane == nullptr || stride < 0 || outStride < 0 ||
            static_cast<std::size_t>(stride) < rowBytes || static_cast<std::size_t>(outStride) < rowBytes) {
            return failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "unusable planes");
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(outPlane + static_cast<std::size_t>(y) * static_cast<std::size_t>(outStride),
                        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), rowBytes);
        }
    }

    const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(heif_nclx_color_profile_alloc());
    if (nclx) {
        // A code point libheif does not know stays unspecified.
        heif_nclx_color_profile_set_color_primaries(
            nclx.get(), static_cast<std::uint16_t>(de265_get_image_colour_primaries(picture)));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx.get(), static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(picture)));
        heif_nclx_color_profile_set_matrix_coefficients(
            nclx.get(), static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(picture)));
        nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(picture) != 0);
        heif_image_set_nclx_color_profile(image.get(), nclx.get());
    }
    *out = image.release();
    return success();
}

heif_error decodeImage(void* decoder, heif_image** out) noexcept {
    auto* context = static_cast<de265_decoder_context*>(decoder);
    *out = nullptr;
    de265_flush_data(context);
    // libde265 keeps asking to be called again while a picture waits in its
    // output queue, so the picture is taken as soon as it is there. A faulty
    // one never gets there: libde265 keeps those back.
    for (int more = 1; more != 0;) {
        if (stopped()) return stop();
        more = 0;
        if (de265_decode(context, &more) != DE265_OK) break;
        if (const de265_image* picture = de265_get_next_picture(context)) {
            const heif_error error = copyPicture(picture, out);
            de265_release_next_picture(context);
            return error;
        }
    }
    return failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "incomplete picture");
}

void setStrictDecoding(void*, int) noexcept {
    // Always strict: faulty pictures are refused whatever libheif asks.
}

const heif_decoder_plugin kPlugin = {
    .plugin_api_version = 3,  // up to id_name
    .get_plugin_name = name,
    .init_plugin = initialise,
    .deinit_plugin = release,
    .does_support_format = supports,
    .new_decoder = newDecoder,
    .free_decoder = freeDecoder,
    .push_data = pushData,
    .decode_image = decodeImage,
    .set_strict_decoding = setStrictDecoding,
    .id_name = "tessvane-libde265",
};

}  // namespace

HookScope::HookScope(CodecHook& hook) : m_previous(t_hook) {
    t_hook = &hook;
}

HookScope::~HookScope() {
    t_hook = m_previous;
}

heif_error registerWith(heif_context* context) {
    return heif_register_decoder(context, &kPlugin);
}

}  // namespace tessvane::HEVCDecoderPlugin

/*
 * Decodes JPEG, HEIC and AVIF bytes with libjpeg, libheif and libavif into a DecodedOutput holding
 * tightly packed 8-bit RGBA pixels. It also records side facts the encoders under test are meant
 * to control: coded bit depth, alpha, ICC bytes, metadata presence, CICP codes and orientation
 * transforms. decodeOutput picks one private decoder by format. Each decoder fills fields as it
 * goes and sets ok only at the end, so a failed result can still carry some fields with ok false.
 */
#include "engine/NativeImageIOEncoderTestDecoders.h"

#include <avif/avif.h>
#include <libheif/heif.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessvane::test {
namespace {

// pub must stay the first member: jumpOnError receives only info->err, a jpeg_error_mgr pointer,
// and casts it back to the enclosing JpegErrors to reach jump.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Installed as libjpeg's error_exit so a decoding error unwinds to the setjmp in readJpeg, which
// then returns false, instead of the library ending the process.
[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Plain data only between setjmp and the end: an error jumps straight back.
bool readJpeg(jpeg_decompress_struct& info, JpegErrors& errors, std::string_view bytes, DecodedOutput& out) {
    // setjmp returns 0 on the first pass and nonzero only after jumpOnError, so the rest of the
    // body runs only until the first libjpeg error.
    if (setjmp(errors.jump) != 0) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    // Markers must be saved before jpeg_read_header or they are dropped; 0xffff keeps each APP1
    // and APP2 segment whole so EXIF/XMP and ICC parts can be inspected afterwards.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&info, TRUE);
    // Four output bytes per pixel match DecodedOutput::rgba directly, so scanlines can be read
    // straight into it without repacking.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    while (info.output_scanline < info.output_height) {
        // Each scanline lands at its own offset in the packed buffer, e.g. scanline 2 of a
        // 10-pixel-wide image starts at byte 2 × 10 × 4 = 80.
        JSAMPROW row = out.rgba.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    for (jpeg_marker_struct* marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) out.hasMetadata = true;
        // 14 bytes is the 12-byte identifier (11 letters and its NUL, all compared by memcmp) plus
        // a sequence number and a count, so shorter APP2 segments are not counted as profile
        // parts.
        if (marker->marker == JPEG_APP0 + 2 && marker->data_length >= 14 &&
            std::memcmp(marker->data, "ICC_PROFILE", 12) == 0) {
            ++out.iccMarkers;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    // The profile is reassembled from the saved APP2 segments into a malloc'd block, which is why
    // std::free is used after copying it.
    if (jpeg_read_icc_profile(&info, &icc, &iccSize)) {
        out.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
    // Reached only on success; after an error jump, jpeg_destroy_decompress in decodeJpeg does the
    // cleanup alone.
    jpeg_finish_decompress(&info);
    return true;
}

DecodedOutput decodeJpeg(std::string_view bytes) {
    DecodedOutput out;
    // Both structs live in the caller so they survive the longjmp out of readJpeg and can still be
    // destroyed afterwards.
    JpegErrors errors{};
    jpeg_decompress_struct info{};
    // The error manager must be in place before jpeg_create_decompress runs inside readJpeg, since
    // that call can already report errors.
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOnError;
    out.ok = readJpeg(info, errors, bytes, out);
    jpeg_destroy_decompress(&info);
    return out;
}

DecodedOutput decodeHeic(std::string_view bytes) {
    DecodedOutput out;
    // Each libheif object is wrapped in a unique_ptr so every early return below releases what has
    // been allocated so far.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    if (heif_context_read_from_memory(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return out;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return out;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif_image_handle_release);
    // Handle-level facts are read before decoding, so they are filled even when heif_decode_image
    // fails and ok stays false.
    out.hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    out.codedBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    out.hasMetadata = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr) > 0;
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get())) {
        out.icc.resize(size);
        heif_image_handle_get_raw_color_profile(handle.get(), out.icc.data());
    }
    heif_color_profile_nclx* nclx = nullptr;
    // A file without an nclx profile returns an error here, which leaves primaries and transfer at
    // -1.
    if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
        out.primaries = nclx->color_primaries;
        out.transfer = nclx->transfer_characteristics;
        heif_nclx_color_profile_free(nclx);
    }

    // Decoded without the file's transformations: an upright output has
    // none, so these pixels must already be the right way up.
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    options->ignore_transformations = 1;
    // Pixels are reduced to 8 bits for the rgba buffer; codedBits has already kept the coded luma
    // depth.
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    // Requesting RGBA only when there is alpha makes the interleaved plane 3 or 4 bytes per pixel,
    // which is what channels uses below.
    const heif_chroma chroma = out.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()).code !=
        heif_error_Ok) {
        return out;
    }
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    out.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // True whenever the decoded size differs from the handle's, e.g. a 40 × 30 decode against a 30
    // × 40 handle.
    out.hasTransform = out.width != heif_image_handle_get_width(handle.get()) ||
                       out.height != heif_image_handle_get_height(handle.get());
    int stride = 0;
    // Rows are addressed by stride, not width × channels, because the plane's rows may be padded.
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int channels = out.hasAlpha ? 4 : 3;
    // Prefilled with 255 so a 3-channel copy leaves the fourth byte of each pixel opaque, as the
    // header's rgba field promises.
    out.rgba.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4, 255);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4],
                        plane + static_cast<std::size_t>(y) * stride + x * channels, channels);
        }
    }
    out.ok = true;
    return out;
}

DecodedOutput decodeAvif(std::string_view bytes) {
    DecodedOutput out;
    std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                        avifDecoderDestroy);
    // The checks short-circuit in order; avifDecoderNextImage decodes the first image into
    // decoder->image.
    if (avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK) {
        return out;
    }
    const avifImage* image = decoder->image;
    out.width = static_cast<int>(image->width);
    out.height = static_cast<int>(image->height);
    out.codedBits = static_cast<int>(image->depth);
    out.hasAlpha = image->alphaPlane != nullptr;
    out.icc.assign(image->icc.data, image->icc.data + image->icc.size);
    out.hasMetadata = image->exif.size > 0 || image->xmp.size > 0;
    // Only rotation and mirroring count as a transform the reader must apply; other transform
    // flags are ignored here.
    out.hasTransform = (image->transformFlags & (AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR)) != 0;
    out.primaries = image->colorPrimaries;
    out.transfer = image->transferCharacteristics;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    // Forcing depth 8 scales 10- or 12-bit content into rgba, while codedBits keeps the coded
    // depth.
    rgb.depth = 8;
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    rgb.pixels = out.rgba.data();
    // Packed rows of width × 4 bytes match rgba's layout, e.g. 400 bytes for a 100-pixel-wide
    // image.
    rgb.rowBytes = image->width * 4;
    out.ok = avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK;
    return out;
}

}  // namespace

// Any format other than the three listed yields a value-initialised DecodedOutput with ok false.
DecodedOutput decodeOutput(ImageFormat format, std::string_view bytes) {
    switch (format) {
        case ImageFormat::jpeg:
            return decodeJpeg(bytes);
        case ImageFormat::heic:
            return decodeHeic(bytes);
        case ImageFormat::avif:
            return decodeAvif(bytes);
        default:
            return {};
    }
}

}  // namespace tessvane::test

#include "engine/encode/HEIFEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/owners/HEIFOwners.h"
#include "engine/encode/QualityCurve.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace tessvane::HEIFEncoder {
namespace {

using heif::ContextPtr;
using heif::EncoderPtr;
using heif::HandlePtr;
using heif::ImagePtr;
using heif::NclxPtr;
using OptionsPtr = heif::EncodingOptionsPtr;

[[noreturn]] void fail() {
    throw ImageProcessingError::encodingFailed("HEIC");
}

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) fail();
}

// libheif quality by caller quality, linear between the knots. Each knot is
// the median, over 6 photos, 2 drawings, 3 screenshots and an icon (about
// 1 MP each), of the libheif quality whose butteraugli 3-norm distance
// equals that of our JPEG at the same quality (x265 preset slow, 4:2:0;
// preset medium lands within 2 of these):
//   quality       0.30  0.40  0.50  0.60  0.75  0.85  0.90  0.95
//   JPEG distance 2.10  1.74  1.51  1.35  1.08  0.83  0.71  0.55
//   libheif       28.1  31.1  32.6  35.8  41.7  51.3  55.6  63.1
//   HEIC / JPEG bytes at that distance
//                 0.43  0.41  0.43  0.43  0.44  0.44  0.44  0.61
// libheif's own 75 lands at 0.43, far below JPEG 75's distance, for about
// twice the bytes. The top of the scale stays libheif's best.
constexpr QualityCurve::Knot kQualityCurve[] = {
    {0.0, 0},   {0.3, 28},  {0.4, 31}, {0.5, 33},  {0.6, 36},
    {0.75, 42}, {0.85, 51}, {0.9, 56}, {0.95, 63}, {1.0, 100},
};

// x265 presets by effort tier (0: above 12 MP, 1: 2-12 MP, 2: up to 2 MP).
// Same images, bytes of "medium" over "slow" at the same distance: 1.02 to
// 1.14 on photos (median per quality), 0.96 to 1.05 on graphics, for about
// a third of the time (summed encode time at libheif 30..60: 17.5 s
// against 45.3 s). "slow" is the reference tool's own default and, at the
// calibrated qualities, still faster than that tool at its 75; above
// 12 MP the time matters more than the bytes. The presets faster than
// "medium" gain nothing on a single intra picture until "ultrafast", which
// writes about a fifth more bytes at the same setting.
constexpr std::array<const char*, 3> kPresets = {"medium", "slow", "slow"};

// Where libheif's writer puts the file, and what stopped it.
struct Output {
    std::string bytes;
    std::exception_ptr failure;  // rethrown once libheif has returned
};

// Called from inside libheif while it writes the file: an exception must
// not cross its frames, so it is kept and libheif told of an error.
heif_error appendToOutput(heif_context*, const void* data, size_t size, void* userdata) {
    auto* output = static_cast<Output*>(userdata);
    try {
        output->bytes.append(static_cast<const char*>(data), size);
    } catch (...) {
        output->failure = std::current_exception();
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "output not stored"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The samples in libheif's interleaved layout: RGB, or RGBA with alpha.
ImagePtr makeImage(const Image& image, bool withAlpha) {
    heif_image* raw = nullptr;
    check(heif_image_create(image.width, image.height, heif_colorspace_RGB,
                            withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw));
    ImagePtr picture(raw);
    check(heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width, image.height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    const std::size_t channels = withAlpha ? 4 : 3;
    const auto width = static_cast<std::size_t>(image.width);
    if (!plane || stride < 0 || static_cast<std::size_t>(stride) < width * channels) fail();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixels8.data() + static_cast<std::size_t>(y) * width * 4;
        std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        if (withAlpha) {
            std::memcpy(out, in, width * 4);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) std::memcpy(out + x * 3, in + x * 4, 3);
    }
    return picture;
}

// Colour: the ICC profile when there is one, otherwise an nclx box saying
// sRGB. The nclx box is written in both cases, since it is where readers
// find the matrix and the full range of the samples; with a profile, its
// primaries and transfer are left unspecified so the profile alone speaks.
void describeColour(heif_image* picture, const std::optional<std::vector<std::uint8_t>>& icc) {
    NclxPtr nclx(heif_nclx_color_profile_alloc());
    if (!nclx) fail();
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    if (icc) {
        nclx->color_primaries = heif_color_primaries_unspecified;
        nclx->transfer_characteristics = heif_transfer_characteristic_unspecified;
        check(heif_image_set_raw_color_profile(picture, "prof", icc->data(), icc->size()));
    } else {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    }
    check(heif_image_set_nclx_color_profile(picture, nclx.get()));
}

EncoderPtr makeEncoder(heif_context* context, const Settings& settings) {
    heif_encoder* raw = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &raw));
    EncoderPtr encoder(raw);
    if (!encoder) fail();
    check(heif_encoder_set_lossy_quality(encoder.get(), libraryQuality(settings.quality)));
    check(heif_encoder_set_parameter_string(encoder.get(), "preset", preset(settings.effortTier)));
    check(heif_encoder_set_parameter_string(encoder.get(), "chroma", "420"));
    // One still picture is one frame: its parallelism is x265's wavefront
    // over CTU rows, run by the pool. The pool gets this encode's share of
    // the cores and no frame threads beyond the one picture, so that the
    // caller's parallel files and x265's threads together fill the machine
    // without oversubscribing it.
    // With one thread there is no pool at all ("none"): a pool of one would
    // be a second thread beside x265's frame thread.
    const std::string threads = settings.threads > 1 ? std::to_string(settings.threads) : "none";
    check(heif_encoder_set_parameter_string(encoder.get(), "x265:pools", threads.c_str()));
    check(heif_encoder_set_parameter_string(encoder.get(), "x265:frame-threads", "1"));
    return encoder;
}

}  // namespace

int libraryQuality(double quality) {
    return static_cast<int>(std::lround(QualityCurve::valueAt(kQualityCurve, quality)));
}

const char* preset(int effortTier) {
    return kPresets[static_cast<std::size_t>(std::clamp(effortTier, 0, 2))];
}

std::string encode(const Image& image, bool withAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   const Settings& settings) {
    const std::size_t samples = static_cast<std::size_t>(std::max(image.width, 0)) *
                                static_cast<std::size_t>(std::max(image.height, 0)) * 4;
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide ||
        image.bitsPerComponent != 8 || image.pixels8.size() != samples || (icc && icc->empty())) {
        fail();
    }

    ContextPtr context(heif_context_alloc());
    if (!context) fail();
    ImagePtr picture = makeImage(image, withAlpha);
    describeColour(picture.get(), icc);
    EncoderPtr encoder = makeEncoder(context.get(), settings);

    OptionsPtr options(heif_encoding_options_alloc());
    if (!options) fail();
    options->save_alpha_channel = withAlpha ? 1 : 0;
    // libheif leaves the nclx box out by default, for readers that once
    // mishandled it; without it, a reader that ignores the HEVC stream's own
    // colour description assumes video range and lifts the blacks. Current
    // readers all take the box, so it goes in.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    options->image_orientation = heif_orientation_normal;

    heif_image_handle* rawHandle = nullptr;
    check(heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(), &rawHandle));
    const HandlePtr handle(rawHandle);
    picture.reset();  // the coded picture is in the context; free the samples early

    Output output;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendToOutput;
    const heif_error written = heif_context_write(context.get(), &writer, &output);
    if (output.failure) std::rethrow_exception(output.failure);
    check(written);
    if (output.bytes.empty()) fail();
    return std::move(output.bytes);
}

}  // namespace tessvane::HEIFEncoder

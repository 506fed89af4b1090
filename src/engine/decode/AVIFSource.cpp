#include "engine/decode/AVIFSource.h"

#include "engine/color/ColorProfile.h"
#include "engine/ImageProcessingError.h"
#include "engine/owners/AVIFOwners.h"

#include <avif/avif.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessvane::AVIFSource {
namespace {

using avif::DecoderPtr;
using avif::ImagePtr;

[[noreturn]] void fail() {
    throw ImageProcessingError::decodingFailed();
}

// libavif leaves the file's rotation and mirror to the caller. The file
// applies irot (angle × 90° anti-clockwise) first, then imir (mode 0 swaps
// top and bottom, mode 1 swaps left and right); the EXIF orientation below
// asks the caller's orientation step for the same upright picture:
//
//               angle 0  angle 1 (90° ccw)  angle 2 (180°)  angle 3 (90° cw)
//   no mirror      1         8                  3               6
//   mode 0         4         5                  2               7
//   mode 1         2         7                  4               5
//
// (Mode 0 after an angle equals mode 1 after that angle plus 180°.)
int orientationOf(const avifImage& image) {
    static constexpr int kOrientation[3][4] = {
        {1, 8, 3, 6},
        {4, 5, 2, 7},
        {2, 7, 4, 5},
    };
    const int angle = (image.transformFlags & AVIF_TRANSFORM_IROT) ? image.irot.angle & 3 : 0;
    int mirrorRow = 0;
    if ((image.transformFlags & AVIF_TRANSFORM_IMIR) && image.imir.mode <= 1) mirrorRow = 1 + image.imir.mode;
    return kOrientation[mirrorRow][angle];
}

// The clean aperture, which comes before rotation and mirror. A box that
// does not describe a usable rectangle is ignored, as if absent, rather than
// failing the whole file.
std::optional<avifCropRect> cropOf(const avifImage& image) {
    if (!(image.transformFlags & AVIF_TRANSFORM_CLAP)) return std::nullopt;
    avifCropRect rect{};
    avifDiagnostics diagnostics{};
    if (!avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height, image.yuvFormat,
                                             &diagnostics)) {
        return std::nullopt;
    }
    if (rect.x == 0 && rect.y == 0 && rect.width == image.width && rect.height == image.height) {
        return std::nullopt;
    }
    return rect;
}

ColorSpace colorSpaceOf(const avifImage& image) {
    if (image.icc.size > 0) {
        // Same rule as every source: sRGB, grey and unreadable profiles mean plain sRGB.
        return ColorProfile::colorSpaceForICC({image.icc.data, image.icc.data + image.icc.size});
    }
    if (image.colorPrimaries == AVIF_COLOR_PRIMARIES_SMPTE432 &&
        image.transferCharacteristics == AVIF_TRANSFER_CHARACTERISTICS_SRGB) {
        return ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true};
    }
    // BT.709, unspecified, and spaces we cannot name (BT.2020, PQ, ...).
    return ColorSpace::sRGB();
}

struct ParsedFile {
    DecoderPtr decoder;
    SourceInfo info;
};

// threads: how many the decoding may keep busy, the calling thread included.
ParsedFile parse(std::string_view bytes, int threads) {
    DecoderPtr decoder(avifDecoderCreate());
    if (!decoder) fail();
    // libavif hands this to the AV1 codec as its thread count; aom decodes on
    // the calling thread alone with 1 and starts threads of its own above.
    decoder->maxThreads = threads;
    // dav1d, libavif's first choice, decodes AV1 data cut short (with its
    // sizes patched to match) into a picture whose lower part is garbage and
    // reports success; libaom checks that every tile's data lasted and
    // refuses the frame.
    decoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    decoder->imageSizeLimit = static_cast<std::uint32_t>(DecodeLimits::kMaxPixels);
    decoder->imageDimensionLimit = DecodeLimits::kMaxSide;
    // The strict checks only reject files from older encoders (no pixi, no
    // ispe on alpha) that every viewer shows; an unusable clean aperture is
    // ignored below instead of failing the file.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    // Orientation comes from irot/imir, never from Exif, in this format.
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;

    // The memory is not copied: the bytes outlive the decoder, which dies
    // with the call that made it.
    if (avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK || !decoder->image) {
        fail();
    }
    const avifImage& image = *decoder->image;
    if (!DecodeLimits::allows(image.width, image.height)) fail();

    SourceInfo info;
    const std::optional<avifCropRect> crop = cropOf(image);
    info.width = static_cast<int>(crop ? crop->width : image.width);
    info.height = static_cast<int>(crop ? crop->height : image.height);
    info.orientation = orientationOf(image);
    info.frameCount = decoder->imageCount > 0 ? decoder->imageCount : 1;
    return {std::move(decoder), info};
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    return parse(bytes, 1).info;
}

DecodedFrame decode(std::string_view bytes, const CallOptions& options) {
    options.throwIfStopped();
    ParsedFile file = parse(bytes, options.threadCount());
    avifDecoder* decoder = file.decoder.get();
    options.reportProgress(0.05);
    // libavif offers no way into the AV1 decoding, which is nearly all of the
    // work: a stop is seen before and after it.
    options.throwIfStopped();
    const avifResult decodedFrame = avifDecoderNextImage(decoder);
    options.throwIfStopped();
    if (decodedFrame != AVIF_RESULT_OK) fail();
    options.reportProgress(0.9);
    const avifImage* decoded = decoder->image;
    // The coded frame may disagree with the container's claims.
    if (!decoded || !DecodeLimits::allows(decoded->width, decoded->height)) fail();

    ImagePtr view;
    const avifImage* source = decoded;
    if (const std::optional<avifCropRect> crop = cropOf(*decoded)) {
        view.reset(avifImageCreateEmpty());
        if (!view || avifImageSetViewRect(view.get(), decoded, &*crop) != AVIF_RESULT_OK) fail();
        source = view.get();
    }

    DecodedFrame frame;
    frame.info = file.info;
    frame.info.width = static_cast<int>(source->width);
    frame.info.height = static_cast<int>(source->height);
    Image& image = frame.image;
    image.width = frame.info.width;
    image.height = frame.info.height;
    image.hasAlphaChannel = decoder->alphaPresent || decoded->alphaPlane != nullptr;
    // libavif un-premultiplies while converting when the file stores
    // premultiplied samples, since the RGB image asks for straight alpha.
    image.premultiplied = false;
    image.colorSpace = colorSpaceOf(*decoded);

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, source);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.depth = decoded->depth > 8 ? 16 : 8;
    const std::size_t samples =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (rgb.depth == 16) {
        image.bitsPerComponent = 16;
        image.pixels16.assign(samples, 0);
        rgb.pixels = reinterpret_cast<std::uint8_t*>(image.pixels16.data());
        rgb.rowBytes = source->width * 4 * sizeof(std::uint16_t);
    } else {
        image.bitsPerComponent = 8;
        image.pixels8.assign(samples, 0);
        rgb.pixels = image.pixels8.data();
        rgb.rowBytes = source->width * 4;
    }
    if (avifImageYUVToRGB(source, &rgb) != AVIF_RESULT_OK) fail();
    options.reportProgress(1.0);
    return frame;
}

}  // namespace tessvane::AVIFSource

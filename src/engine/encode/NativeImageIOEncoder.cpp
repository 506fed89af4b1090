#include "engine/encode/NativeImageIOEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/encode/AVIFEncoder.h"
#include "engine/encode/HEIFEncoder.h"
#include "engine/encode/JPEGEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessvane::NativeImageIOEncoder {
namespace {

// A quality of 1.0 is where AVIF encoders switch to lossless coding, which
// this path never means.
constexpr double kAVIFMaxQuality = 0.99;

bool isOwnFormat(ImageFormat format) {
    return format == ImageFormat::jpeg || format == ImageFormat::heic || format == ImageFormat::avif;
}

[[noreturn]] void fail(ImageFormat format) {
    throw ImageProcessingError::encodingFailed(std::string(displayName(format)));
}


// The space the samples are written in: the image's own when the encoders
// can carry it, else sRGB (which the decoders already drew such images in).
ColorSpace outputSpace(const ColorSpace& space) {
    return space.isRGB ? space : ColorSpace::sRGB();
}

std::uint8_t to8(std::uint32_t sample16) {
    return static_cast<std::uint8_t>((sample16 * 255 + 32767) / 65535);
}

// One colour sample drawn over an opaque background of `background` (0 or
// the maximum), at `maximum` (255 or 65535) full scale.
std::uint32_t composite(std::uint32_t colour, std::uint32_t alpha, std::uint32_t background,
                        std::uint32_t maximum, bool premultiplied) {
    if (alpha >= maximum) return std::min(colour, maximum);
    const std::uint64_t under = static_cast<std::uint64_t>(background) * (maximum - alpha);
    if (premultiplied) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(colour + (under + maximum / 2) / maximum, maximum));
    }
    const std::uint64_t over = static_cast<std::uint64_t>(colour) * alpha;
    return static_cast<std::uint32_t>((over + under + maximum / 2) / maximum);
}

// Samples between two looks at the stop token in the whole-image passes
// before the encoder starts: about a million pixels, a few milliseconds.
constexpr std::size_t kSamplesBetweenStopChecks = std::size_t{1} << 22;

void checkStop(std::size_t sample, const CallOptions& options) {
    if (sample % kSamplesBetweenStopChecks == 0) options.throwIfStopped();
}

std::uint32_t unpremultiply(std::uint32_t colour, std::uint32_t alpha, std::uint32_t maximum) {
    if (alpha == 0) return 0;
    if (alpha >= maximum) return colour;
    const std::uint64_t scaled = (static_cast<std::uint64_t>(colour) * maximum + alpha / 2) / alpha;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, maximum));
}

// Straight alpha at the depth the format keeps, or nothing when the image
// can be encoded as it is.
std::optional<Image> withStraightAlpha(const Image& image, bool keepDeep, const CallOptions& options) {
    const bool deep = image.bitsPerComponent == 16;
    if (!image.premultiplied && (!deep || keepDeep)) return std::nullopt;
    if (!image.hasConsistentSamples()) return std::nullopt;

    Image copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.hasAlphaChannel = image.hasAlphaChannel;
    copy.colorSpace = image.colorSpace;
    const std::size_t samples = deep ? image.pixels16.size() : image.pixels8.size();
    if (deep && keepDeep) {
        copy.bitsPerComponent = 16;
        copy.pixels16 = image.pixels16;
        for (std::size_t i = 0; i < samples; i += 4) {
            checkStop(i, options);
            const std::uint32_t alpha = copy.pixels16[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                copy.pixels16[i + c] =
                    static_cast<std::uint16_t>(unpremultiply(copy.pixels16[i + c], alpha, 65535));
            }
        }
        return copy;
    }
    copy.bitsPerComponent = 8;
    copy.pixels8.resize(samples);
    for (std::size_t i = 0; i < samples; i += 4) {
        checkStop(i, options);
        if (deep) {
            const std::uint32_t alpha = image.pixels16[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t colour = image.pixels16[i + c];
                copy.pixels8[i + c] = to8(image.premultiplied ? unpremultiply(colour, alpha, 65535) : colour);
            }
            copy.pixels8[i + 3] = to8(alpha);
        } else {
            const std::uint32_t alpha = image.pixels8[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                copy.pixels8[i + c] =
                    static_cast<std::uint8_t>(unpremultiply(image.pixels8[i + c], alpha, 255));
            }
            copy.pixels8[i + 3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return copy;
}

}  // namespace

double compressionQuality(ImageFormat format, const EncodingPlan& plan) {
    if (plan.mode.kind != EncodingPlan::Mode::Kind::lossy) fail(format);
    const double quality = plan.mode.quality / 100;
    const double clamped = quality >= 0 ? std::min(quality, 1.0) : 0.0;  // NaN counts as 0
    return format == ImageFormat::avif ? std::min(clamped, kAVIFMaxQuality) : clamped;
}

std::optional<Image> opaqueCopy(const Image& image, bool overWhite, const CallOptions& options) {
    if (!image.hasConsistentSamples()) return std::nullopt;
    Image copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.bitsPerComponent = 8;
    copy.colorSpace = outputSpace(image.colorSpace);
    copy.pixels8.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);

    // Drawn into an opaque bitmap whose initial content is white when asked,
    // black otherwise; an image without alpha covers it completely.
    const bool deep = image.bitsPerComponent == 16;
    const std::uint32_t maximum = deep ? 65535 : 255;
    const std::uint32_t background = overWhite ? maximum : 0;
    const std::size_t samples = copy.pixels8.size();
    for (std::size_t i = 0; i < samples; i += 4) {
        checkStop(i, options);
        const std::uint32_t alpha =
            image.hasAlphaChannel ? (deep ? image.pixels16[i + 3] : image.pixels8[i + 3]) : maximum;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint32_t colour = deep ? image.pixels16[i + c] : image.pixels8[i + c];
            const std::uint32_t drawn = composite(colour, alpha, background, maximum, image.premultiplied);
            copy.pixels8[i + c] = deep ? to8(drawn) : static_cast<std::uint8_t>(drawn);
        }
        copy.pixels8[i + 3] = 255;
    }
    return copy;
}

std::string encode(const Image& image, bool hasAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   ImageFormat format, const EncodingPlan& plan, const CallOptions& options) {
    if (!isOwnFormat(format)) fail(format);
    options.throwIfStopped();
    const double quality = compressionQuality(format, plan);

    // JPEG has no alpha; HEIC and AVIF keep it when the image uses it. AVIF
    // keeps a 16-bit source's depth (10 bits written) with alpha; HEIC is
    // written with 8 bits, the depth every HEVC still-image reader decodes.
    const bool keepAlpha = hasAlpha && format != ImageFormat::jpeg;
    const std::optional<Image> prepared =
        keepAlpha ? withStraightAlpha(image, format == ImageFormat::avif, options)
                  : opaqueCopy(image, hasAlpha, options);
    const Image& picture = prepared ? *prepared : image;
    if (!picture.hasConsistentSamples()) fail(format);

    switch (format) {
        case ImageFormat::jpeg:
            // libjpeg's own scale is the plan's 0..100: no detour through 0..1,
            // whose rounding would turn 72.5 into 72.
            return JPEGEncoder::encode(picture, icc, plan.mode.quality, options);
        case ImageFormat::heic:
            return HEIFEncoder::encode(picture, keepAlpha, icc,
                                       {quality, plan.effortTier, options.threadCount()});
        case ImageFormat::avif:
            return AVIFEncoder::encode(picture, keepAlpha, icc,
                                       {quality, plan.effortTier, options.threadCount()});
        default:
            fail(format);
    }
}

}  // namespace tessvane::NativeImageIOEncoder

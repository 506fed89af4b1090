#include "engine/plan/EncodingStrategy.h"

#include "engine/plan/QualityCalibration.h"

namespace tessvane::EncodingStrategy {
namespace {

using ContentClass = ImageCharacteristics::ContentClass;

bool isPhoto(ContentClass c) { return c == ContentClass::photo || c == ContentClass::noisyPhoto; }

}  // namespace

std::uint8_t effortTier(std::int64_t pixelCount) {
    if (pixelCount <= kMediumImagePixels) return 2;
    if (pixelCount <= kLargeImagePixels) return 1;
    return 0;
}

EncodingPlan::Mode mode(const ImageCharacteristics& c, ImageFormat format, double quality) {
    switch (format) {
    case ImageFormat::jpeg:
    case ImageFormat::heic:
    case ImageFormat::avif:
        return EncodingPlan::Mode::lossy(QualityCalibration::codecQuality(quality, format));
    case ImageFormat::png:
        // PNG reads losslessFirst, not the mode.
        return EncodingPlan::Mode::lossy(quality);
    case ImageFormat::webp:
    case ImageFormat::jxl:
        // Graphics code smaller losslessly than lossy, and without ringing.
        if (c.contentClass == ContentClass::graphic) return EncodingPlan::Mode::lossless();
        // At the very top of the scale a mostly flat capture is kept exact:
        // its text would show the faintest lossy artefact.
        if (quality >= 97 && c.contentClass == ContentClass::screenshot && c.flatFraction > 0.55) {
            return EncodingPlan::Mode::lossless();
        }
        // libwebp's near-lossless keeps text edges crisp at a fraction of the
        // lossless size; only WebP has it.
        if (format == ImageFormat::webp && c.contentClass == ContentClass::screenshot && quality >= 85) {
            return EncodingPlan::Mode::nearLossless(60);
        }
        return EncodingPlan::Mode::lossy(QualityCalibration::codecQuality(quality, format));
    }
    return EncodingPlan::Mode::lossy(quality);
}

EncodingPlan plan(const ImageCharacteristics& c, ImageFormat format, double perceptualQuality) {
    EncodingPlan result;
    const std::int64_t pixels = c.pixelCount();

    // Grain masks small losses: a noisy photo takes 4 points less for the
    // same look.
    const double start =
        c.contentClass == ContentClass::noisyPhoto ? perceptualQuality - 4 : perceptualQuality;
    if (start >= 100) {
        result.quality = 100;
        result.losslessFirst = true;
    } else if (!(start >= 1)) {
        // Also catches NaN, which no encoder could use.
        result.quality = 1;
        result.losslessFirst = false;
    } else {
        result.quality = start;
        // Near the top, and for rich photos from 85, a palette would band
        // visibly: PNG starts from the lossless encode.
        result.losslessFirst =
            start >= 95 || (start >= 85 && c.colorCountSaturated && isPhoto(c.contentClass));
    }

    result.mode = mode(c, format, result.quality);

    switch (format) {
    case ImageFormat::jpeg:
    case ImageFormat::heic:
    case ImageFormat::avif:
        result.skipAlternative = true;
        break;
    case ImageFormat::webp:
    case ImageFormat::jxl:
        if (pixels > kAlternativeLimitWebPJXL) {
            result.skipAlternative = true;
        } else if (result.mode.isLossless()) {
            result.alternativeQuality = QualityCalibration::codecQuality(result.quality, format);
        } else {
            result.alternativeIsLossless = c.contentClass == ContentClass::screenshot ||
                                           c.contentClass == ContentClass::illustration;
            result.skipAlternative = !result.alternativeIsLossless;
        }
        break;
    case ImageFormat::png:
        if (pixels > kAlternativeLimitPNG) {
            result.skipAlternative = true;
        } else if (result.losslessFirst) {
            result.alternativeQuality = result.quality;
        } else {
            // Noisy pixels never code smaller losslessly than as a palette.
            result.alternativeIsLossless = c.noiseLevel < 6.0;
            result.skipAlternative = !result.alternativeIsLossless;
        }
        break;
    }

    result.effortTier = effortTier(pixels);

    // Dithering hides banding in gradients but adds noise to flat areas: a
    // little for flat graphics, full strength where gradients dominate.
    if (c.gradientFraction < 0.05 && c.contentClass == ContentClass::graphic) {
        result.dithering = 0.2f;
    } else if (c.gradientFraction > 0.25) {
        result.dithering = 1.0f;
    } else {
        result.dithering = 0.7f;
    }
    return result;
}

}  // namespace tessvane::EncodingStrategy

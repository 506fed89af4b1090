/*
 * Pins EncodingStrategy::plan to expected plans for each format and content class, including the
 * pixel-count, quality, flatness, noise and gradient boundaries that select a branch. It also
 * checks what NaN quality does and how QualityCalibration::codecQuality clamps for every format.
 * Each table row gives characteristics built by make, a format and a quality, and compares every
 * field of the resulting plan against a plan built by expect.
 */
#include "engine/plan/EncodingStrategy.h"
#include "engine/plan/QualityCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessvane {
namespace {

using CC = ImageCharacteristics::ContentClass;
using Mode = EncodingPlan::Mode;

// Fields not given keep moderate defaults: flat 0.2, gradient 0.1, noise 2.0, not saturated. The
// table mostly varies size, class and quality on top of them.
ImageCharacteristics make(int width, int height, CC contentClass, bool saturated = false, double flat = 0.2,
                          double gradient = 0.1, double noise = 2.0) {
    ImageCharacteristics c;
    c.width = width;
    c.height = height;
    c.contentClass = contentClass;
    c.colorCountSaturated = saturated;
    c.flatFraction = flat;
    c.gradientFraction = gradient;
    c.noiseLevel = noise;
    return c;
}

struct PlanCase {
    const char* name;
    ImageCharacteristics characteristics;
    ImageFormat format;
    double quality;
    EncodingPlan expected;
};

// Arguments follow the EncodingPlan field order: mode, effort tier, quality, alternative quality,
// alternative is lossless, skip alternative, dithering, lossless first.
EncodingPlan expect(Mode mode, std::uint8_t tier, double quality, double alternativeQuality, bool altLossless,
                    bool skip, float dithering, bool losslessFirst) {
    return EncodingPlan{mode, tier, quality, alternativeQuality, altLossless, skip, dithering, losslessFirst};
}

TEST(EncodingStrategy, PlansEveryBranch) {
    // The rows fix these boundaries: up to 2,000,000 pixels is tier 2, up to 12,000,000 is tier 1,
    // and above that is tier 0 (4000 x 3001). A photo's dithering is 0.7 at gradient 0.25 and 1.0
    // at 0.26. A graphic's dithering is 0.2 at gradient 0.04 and 0.7 at 0.05. Lossless first holds
    // from quality 95, or from 85 for a saturated photo. A PNG keeps its alternative up to 500,000
    // pixels with noise below 6.0. The noisy HEIC row turns 80 into 76, and quality is clamped to
    // 1..100.
    const PlanCase cases[] = {
        // Platform formats: lossy at the codec quality, never a second candidate.
        {"jpeg photo", make(1000, 1000, CC::photo), ImageFormat::jpeg, 80,
         expect(Mode::lossy(80), 2, 80, 0, false, true, 0.7f, false)},
        {"heic noisy lowers quality", make(1000, 1000, CC::noisyPhoto, false, 0.2, 0.3), ImageFormat::heic, 80,
         expect(Mode::lossy(76), 2, 76, 0, false, true, 1.0f, false)},
        {"avif medium tier", make(2000, 1001, CC::photo), ImageFormat::avif, 50,
         expect(Mode::lossy(50), 1, 50, 0, false, true, 0.7f, false)},
        {"jpeg large tier, quality above 100", make(4000, 3001, CC::photo), ImageFormat::jpeg, 150,
         expect(Mode::lossy(100), 0, 100, 0, false, true, 0.7f, true)},
        {"jpeg quality 0 becomes 1", make(10, 10, CC::photo), ImageFormat::jpeg, 0,
         expect(Mode::lossy(1), 2, 1, 0, false, true, 0.7f, false)},
        {"noisy photo at 4.5 becomes 1", make(10, 10, CC::noisyPhoto), ImageFormat::jpeg, 4.5,
         expect(Mode::lossy(1), 2, 1, 0, false, true, 0.7f, false)},
        {"noisy photo at 104 reaches 100", make(10, 10, CC::noisyPhoto), ImageFormat::jpeg, 104,
         expect(Mode::lossy(100), 2, 100, 0, false, true, 0.7f, true)},
        // losslessFirst thresholds.
        {"95 is lossless first", make(10, 10, CC::illustration), ImageFormat::jpeg, 95,
         expect(Mode::lossy(95), 2, 95, 0, false, true, 0.7f, true)},
        {"85 saturated photo is lossless first", make(10, 10, CC::photo, true), ImageFormat::jpeg, 85,
         expect(Mode::lossy(85), 2, 85, 0, false, true, 0.7f, true)},
        {"85 saturated illustration is not", make(10, 10, CC::illustration, true), ImageFormat::jpeg, 85,
         expect(Mode::lossy(85), 2, 85, 0, false, true, 0.7f, false)},
        {"84.9 saturated photo is not", make(10, 10, CC::photo, true), ImageFormat::jpeg, 84.9,
         expect(Mode::lossy(84.9), 2, 84.9, 0, false, true, 0.7f, false)},
        // WebP / JPEG XL modes and alternatives.
        {"webp graphic lossless, lossy alternative", make(500, 500, CC::graphic, false, 0.8, 0.01),
         ImageFormat::webp, 70, expect(Mode::lossless(), 2, 70, 70, false, false, 0.2f, false)},
        {"jxl screenshot 97 mostly flat lossless", make(500, 500, CC::screenshot, false, 0.56),
         ImageFormat::jxl, 97, expect(Mode::lossless(), 2, 97, 97, false, false, 0.7f, true)},
        {"webp screenshot 97 not flat enough: near-lossless", make(500, 500, CC::screenshot, false, 0.55),
         ImageFormat::webp, 97, expect(Mode::nearLossless(60), 2, 97, 0, true, false, 0.7f, true)},
        {"webp screenshot 85 near-lossless", make(500, 500, CC::screenshot), ImageFormat::webp, 85,
         expect(Mode::nearLossless(60), 2, 85, 0, true, false, 0.7f, false)},
        {"jxl screenshot 85 lossy with lossless alternative", make(500, 500, CC::screenshot), ImageFormat::jxl, 85,
         expect(Mode::lossy(85), 2, 85, 0, true, false, 0.7f, false)},
        {"webp screenshot 84 lossy", make(500, 500, CC::screenshot), ImageFormat::webp, 84,
         expect(Mode::lossy(84), 2, 84, 0, true, false, 0.7f, false)},
        {"webp illustration lossless alternative", make(500, 500, CC::illustration), ImageFormat::webp, 60,
         expect(Mode::lossy(60), 2, 60, 0, true, false, 0.7f, false)},
        {"webp photo single candidate", make(500, 500, CC::photo), ImageFormat::webp, 60,
         expect(Mode::lossy(60), 2, 60, 0, false, true, 0.7f, false)},
        {"jxl graphic above 4 MP skips", make(2001, 2000, CC::graphic, false, 0.9, 0.3), ImageFormat::jxl, 60,
         expect(Mode::lossless(), 1, 60, 0, false, true, 1.0f, false)},
        {"webp exactly 4 MP keeps alternative", make(2000, 2000, CC::illustration), ImageFormat::webp, 60,
         expect(Mode::lossy(60), 1, 60, 0, true, false, 0.7f, false)},
        // PNG: losslessFirst decides the primary, noise the alternative.
        {"png 600x600 quiet: lossless alternative", make(600, 600, CC::photo, false, 0.2, 0.1, 5.9),
         ImageFormat::png, 75, expect(Mode::lossy(75), 2, 75, 0, true, false, 0.7f, false)},
        {"png noisy: single candidate", make(600, 600, CC::photo, false, 0.2, 0.1, 6.0), ImageFormat::png, 75,
         expect(Mode::lossy(75), 2, 75, 0, false, true, 0.7f, false)},
        {"png 100: lossless first, palette alternative", make(600, 600, CC::graphic, false, 0.9, 0.04),
         ImageFormat::png, 100, expect(Mode::lossy(100), 2, 100, 100, false, false, 0.2f, true)},
        {"png 800x800: single candidate", make(800, 800, CC::photo), ImageFormat::png, 75,
         expect(Mode::lossy(75), 2, 75, 0, false, true, 0.7f, false)},
        {"png exactly 500,000 pixels keeps alternative", make(1000, 500, CC::photo), ImageFormat::png, 75,
         expect(Mode::lossy(75), 2, 75, 0, true, false, 0.7f, false)},
        {"png 500,001 pixels skips", make(500001, 1, CC::photo), ImageFormat::png, 75,
         expect(Mode::lossy(75), 2, 75, 0, false, true, 0.7f, false)},
        // Tier boundaries and dithering boundaries.
        {"2,000,000 pixels is tier 2", make(2000, 1000, CC::photo, false, 0.2, 0.25), ImageFormat::jpeg, 75,
         expect(Mode::lossy(75), 2, 75, 0, false, true, 0.7f, false)},
        {"12,000,000 pixels is tier 1", make(4000, 3000, CC::photo, false, 0.2, 0.26), ImageFormat::jpeg, 75,
         expect(Mode::lossy(75), 1, 75, 0, false, true, 1.0f, false)},
        {"graphic at gradient 0.05 dithers 0.7", make(10, 10, CC::graphic, false, 0.9, 0.05), ImageFormat::png,
         75, expect(Mode::lossy(75), 2, 75, 0, true, false, 0.7f, false)},
    };
    // Compares field by field instead of whole plans, so a failure names the field that differs
    // along with the case.
    for (const PlanCase& c : cases) {
        const EncodingPlan plan = EncodingStrategy::plan(c.characteristics, c.format, c.quality);
        EXPECT_EQ(plan.mode, c.expected.mode) << c.name;
        EXPECT_EQ(plan.effortTier, c.expected.effortTier) << c.name;
        // Quality fields are doubles and dithering is a float, so they use the floating-point
        // equality macros; the other fields compare exactly.
        EXPECT_DOUBLE_EQ(plan.quality, c.expected.quality) << c.name;
        EXPECT_DOUBLE_EQ(plan.alternativeQuality, c.expected.alternativeQuality) << c.name;
        EXPECT_EQ(plan.alternativeIsLossless, c.expected.alternativeIsLossless) << c.name;
        EXPECT_EQ(plan.skipAlternative, c.expected.skipAlternative) << c.name;
        EXPECT_FLOAT_EQ(plan.dithering, c.expected.dithering) << c.name;
        EXPECT_EQ(plan.losslessFirst, c.expected.losslessFirst) << c.name;
    }
}

// A NaN fails every ordinary comparison, so it cannot fall through a range clamp unchanged; plan
// must map it to the floor of 1.
TEST(EncodingStrategy, NaNQualityIsTreatedAsTheLowest) {
    const auto plan = EncodingStrategy::plan(make(10, 10, CC::photo), ImageFormat::jpeg,
                                             std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(plan.quality, 1);
    EXPECT_EQ(plan.mode, Mode::lossy(1));
}

// Unlike plan, which raises 0 to 1, codecQuality clamps to 0..100 and passes a value in range,
// fraction included, through unchanged.
TEST(QualityCalibration, ClampsToTheCodecRangeForEveryFormat) {
    for (const ImageFormat format : kAllImageFormats) {
        EXPECT_EQ(QualityCalibration::codecQuality(-5, format), 0);
        EXPECT_EQ(QualityCalibration::codecQuality(55.5, format), 55.5);
        EXPECT_EQ(QualityCalibration::codecQuality(250, format), 100);
    }
}

}  // namespace
}  // namespace tessvane

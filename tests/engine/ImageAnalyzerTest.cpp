/*
 * Checks ImageAnalyzer::analyze against RGBA buffers built from colour functions, with noise
 * adding grain that repeats on every run. Expected values are either traced by hand or computed
 * independently by measurePlainly. Samples are interior pixels visited on a grid whose step grows
 * with the pixel count. Each sample's luma is compared with its right and lower neighbours to sort
 * it as flat, gradient or edge. Non-edge samples add a four-neighbour Laplacian to the noise
 * level. describe prints the measured characteristics when an assertion fails.
 */
#include "engine/analyze/ImageAnalyzer.h"
#include "engine/SourceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessvane {
namespace {

using ContentClass = ImageCharacteristics::ContentClass;
using Rgb = std::array<int, 3>;

// Calls colourAt once per pixel in row-major order, so a single pointer can advance four bytes per
// pixel. Each channel is clamped into 0..255 and alpha is always 255.
RGBABuffer makeBuffer(int width, int height, const std::function<Rgb(int, int)>& colourAt) {
    RGBABuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* pixel = buffer.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, pixel += 4) {
            const Rgb colour = colourAt(x, y);
            for (int c = 0; c < 3; ++c) {
                pixel[c] = static_cast<std::uint8_t>(std::clamp(colour[c], 0, 255));
            }
            pixel[3] = 255;
        }
    }
    return buffer;
}

Rgb grey(int value) { return {value, value, value}; }

// Reproducible noise in [-amplitude, amplitude] that does not depend on the
// standard library's distributions.
int noise(int x, int y, int amplitude) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    // The remainder lies in 0..2·amplitude, and subtracting amplitude centres it. For example,
    // amplitude 2 gives h % 5 − 2, which is one of −2..2.
    return static_cast<int>(h % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
}

// A saturated count gets a trailing "+", so a capped 16384 reads as "16384+".
std::string describe(const ImageCharacteristics& c) {
    return "class " + std::to_string(static_cast<int>(c.contentClass)) + ", colours " +
           std::to_string(c.uniqueColorCount) + (c.colorCountSaturated ? "+" : "") + ", flat " +
           std::to_string(c.flatFraction) + ", edge " + std::to_string(c.edgeFraction) + ", gradient " +
           std::to_string(c.gradientFraction) + ", noise " + std::to_string(c.noiseLevel) + ", grey levels " +
           std::to_string(c.effectiveGreyLevels);
}

// A width or height of 2 or less leaves no pixel with all four neighbours, so nothing is sampled.
// The test expects one colour, everything flat, no edges, gradient or noise, zero grey levels and
// the graphic class, and hasAlpha passed through from the buffer.
TEST(ImageAnalyzerTest, ImagesWithoutInteriorAreGraphicWithoutSampling) {
    for (auto [width, height] : {std::pair{2, 2}, {1, 1}, {2, 50}, {50, 2}}) {
        // Noise would make any sampled measure non-trivial.
        RGBABuffer buffer = makeBuffer(width, height, [](int x, int y) { return grey(128 + noise(x, y, 100)); });
        buffer.hasAlpha = true;
        const ImageCharacteristics c = ImageAnalyzer::analyze(buffer);
        SCOPED_TRACE(describe(c));
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
        EXPECT_EQ(c.contentClass, ContentClass::graphic);
        EXPECT_EQ(c.uniqueColorCount, 1);
        EXPECT_FALSE(c.colorCountSaturated);
        EXPECT_EQ(c.flatFraction, 1.0);
        EXPECT_EQ(c.edgeFraction, 0.0);
        EXPECT_EQ(c.gradientFraction, 0.0);
        EXPECT_EQ(c.noiseLevel, 0.0);
        EXPECT_EQ(c.effectiveGreyLevels, 0.0);
        EXPECT_TRUE(c.hasAlpha);
    }
}

TEST(ImageAnalyzerTest, MeasuresTheSingleInteriorPixelOfA3x3Image) {
    struct Case {
        const char* name;
        Rgb right, below, left, above;
        double flat, edge, gradient, noise;
    };
    const Rgb centre = grey(100);
    // All cases have centre luma 100. A right neighbour of 103 steps by 3, inside the gradient
    // band 0.5..4, and gives Laplacian |400 − 103 − 300| = 3. Left 130 with above 90 is flat, but
    // gives Laplacian |400 − 420| = 20. A right neighbour of 106 steps by 6: above the band but
    // below the edge threshold 24. Blue 102 lifts luma by only 0.114 × 2 = 0.228, so the sample is
    // neither flat nor gradient. Below 130 is an edge, leaving no non-edge sample, so noise is 0.
    const std::vector<Case> cases = {
        {"uniform", grey(100), grey(100), grey(100), grey(100), 1, 0, 0, 0},
        {"gentle step to the right", grey(103), grey(100), grey(100), grey(100), 0, 0, 1, 3},
        {"gentle step below", grey(100), grey(97), grey(100), grey(100), 0, 0, 1, 3},
        {"left and above only feed the Laplacian", grey(100), grey(100), grey(130), grey(90), 1, 0, 0, 20},
        {"step too steep to be smooth", grey(106), grey(100), grey(100), grey(100), 0, 0, 0, 6},
        {"step too faint to be smooth", {100, 100, 102}, grey(100), grey(100), grey(100), 0, 0, 0, 0.228},
        {"edge is left out of the noise", grey(100), grey(130), grey(0), grey(0), 0, 1, 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const RGBABuffer buffer = makeBuffer(3, 3, [&](int x, int y) {
            if (x == 2 && y == 1) return test.right;
            if (x == 1 && y == 2) return test.below;
            if (x == 0 && y == 1) return test.left;
            if (x == 1 && y == 0) return test.above;
            return centre;
        });
        const ImageCharacteristics c = ImageAnalyzer::analyze(buffer);
        EXPECT_EQ(c.flatFraction, test.flat);
        EXPECT_EQ(c.edgeFraction, test.edge);
        EXPECT_EQ(c.gradientFraction, test.gradient);
        EXPECT_NEAR(c.noiseLevel, test.noise, 1e-9);
    }
}

TEST(ImageAnalyzerTest, NoiseIsAveragedOverNonEdgeSamplesOnly) {
    // Two samples, (1,1) flat with Laplacian 2 and (2,1) an edge.
    const RGBABuffer buffer = makeBuffer(4, 3, [](int x, int y) {
        if (y == 1 && x == 0) return grey(98);
        if (y == 1 && x == 3) return grey(200);
        return grey(100);
    });
    const ImageCharacteristics c = ImageAnalyzer::analyze(buffer);
    EXPECT_EQ(c.flatFraction, 0.5);
    EXPECT_EQ(c.edgeFraction, 0.5);
    // The edge sample is left out of the divisor, so the noise average is 2 / 1 rather than 2 / 2.
    EXPECT_NEAR(c.noiseLevel, 2.0, 1e-9);
    // Both sampled pixels are grey 100; columns 0 and 3 are only ever neighbours, never samples.
    EXPECT_EQ(c.uniqueColorCount, 1);
}

// Sample count is (width − 2) × (height − 2). 127 × 129 = 16,383 stays under the 16,384 cap. 128 ×
// 128 reaches the cap exactly and already counts as saturated. 298 × 298 = 88,804 stops at the
// cap.
TEST(ImageAnalyzerTest, CountsDistinctColoursUpToTheLimit) {
    // Every pixel gets its own colour, scattered over the RGB cube so that
    // the keys collide in the hash table.
    auto distinct = [](int width) {
        return [width](int x, int y) {
            // Multiplying by an odd constant and keeping the low 24 bits is a bijection on 24-bit
            // values, so every pixel index here gets its own colour.
            const std::uint32_t key = (static_cast<std::uint32_t>(y * width + x) * 0x5BD1E995u) & 0xFFFFFF;
            return Rgb{static_cast<int>(key >> 16), static_cast<int>((key >> 8) & 0xFF), static_cast<int>(key & 0xFF)};
        };
    };
    struct Case {
        int width, height;
        int count;
        bool saturated;
    };
    // Interiors of 127×129, 128×128 and 298×298 pixels.
    for (const Case& test : {Case{129, 131, 16'383, false}, Case{130, 130, 16'384, true}, Case{300, 300, 16'384, true}}) {
        SCOPED_TRACE(::testing::Message() << test.width << "x" << test.height);
        const ImageCharacteristics c = ImageAnalyzer::analyze(makeBuffer(test.width, test.height, distinct(test.width)));
        EXPECT_EQ(c.uniqueColorCount, test.count);
        EXPECT_EQ(c.colorCountSaturated, test.saturated);
    }
}

// For neutral samples the measure is samples² / Σ count². Two levels of 32 give 4096 / 2048 = 2.
// Shares of 48 and 16 give 4096 / (2304 + 256) = 1.6. Columns x × 30 for x = 1..8 give eight equal
// shares, hence 8. A single sample with unequal channels makes the image non-neutral, and the
// measure drops to 0.
TEST(ImageAnalyzerTest, EffectiveGreyLevelsTellHowEvenlyGreySamplesSpread) {
    // The 8 × 8 interior holds 64 samples; the bottom interior row is y = 8.
    struct Case {
        const char* name;
        std::function<Rgb(int, int)> colourAt;
        double levels;
    };
    const std::vector<Case> cases = {
        {"one level", [](int, int) { return grey(90); }, 1},
        {"two levels, half each", [](int x, int) { return grey(x <= 4 ? 0 : 255); }, 2},
        {"two levels, 3 : 1", [](int x, int) { return grey(x <= 6 ? 0 : 255); },
         1 / (0.75 * 0.75 + 0.25 * 0.25)},
        {"eight levels, equal shares", [](int x, int) { return grey(x * 30); }, 8},
        {"one coloured sample among grey ones",
         [](int x, int y) { return x == 8 && y == 8 ? Rgb{90, 91, 90} : grey(x * 30); }, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ImageCharacteristics c = ImageAnalyzer::analyze(makeBuffer(10, 10, test.colourAt));
        EXPECT_DOUBLE_EQ(c.effectiveGreyLevels, test.levels);
    }
}

// The step is ceil(√(pixels / 1.2 million)), and at least 1. 1200 × 1000 gives exactly 1; 1201 ×
// 1000 gives 2; 2400 × 2000 gives √4 = 2; 3600 × 3000 gives √9 = 3; 3601 × 3000 gives 4. Visiting
// starts at 1, so step 2 hits residues 1, 3, …, 11.
TEST(ImageAnalyzerTest, SamplingStepGrowsWithTheImage) {
    // The colour repeats every 12 pixels both ways; the step decides which
    // residues are visited: 1 → 12 × 12, 2 → 6 × 6, 3 → 4 × 4, 4 → 3 × 3.
    struct Case {
        int width, height;
        int colours;
    };
    const std::vector<Case> cases = {
        {1200, 1000, 144}, {1201, 1000, 36}, {2400, 2000, 36}, {3600, 3000, 16}, {3601, 3000, 9},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.width << "x" << test.height);
        const RGBABuffer buffer =
            makeBuffer(test.width, test.height, [](int x, int y) { return Rgb{x % 12 * 20, y % 12 * 20, 0}; });
        EXPECT_EQ(ImageAnalyzer::analyze(buffer).uniqueColorCount, test.colours);
    }
}

// The measures computed the plain way, in doubles, one sample at a time.
ImageCharacteristics measurePlainly(const RGBABuffer& buffer) {
    // The luma weights sum to 1, so a grey pixel's luma equals its level.
    auto luma = [&](int x, int y) {
        const std::uint8_t* p = buffer.pixels.data() + (static_cast<std::size_t>(y) * buffer.width + x) * 4;
        // Stored one by one so that no build fuses a product into the sum.
        const volatile double red = 0.299 * p[0];
        const volatile double green = 0.587 * p[1];
        const volatile double blue = 0.114 * p[2];
        return red + green + blue;
    };
    // Uses the same step rule. The set stops growing at 16,384, so its size matches a capped
    // count.
    const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(buffer.pixelCount() / 1'200'000.0))));
    std::set<std::uint32_t> colours;
    std::map<int, double> greyCounts;
    bool neutral = true;
    double samples = 0, flat = 0, edge = 0, gradient = 0, laplacianSum = 0;
    for (int y = 1; y < buffer.height - 1; y += step) {
        for (int x = 1; x < buffer.width - 1; x += step) {
            const std::uint8_t* p = buffer.pixels.data() + (static_cast<std::size_t>(y) * buffer.width + x) * 4;
            if (colours.size() < 16'384) {
                colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
            }
            // Neutral stays true only while every sample has equal channels. greyCounts keys on
            // red alone, which is the grey level only when the image is neutral.
            neutral = neutral && p[0] == p[1] && p[1] == p[2];
            ++greyCounts[p[0]];
            const double l = luma(x, y);
            const double g = std::max(std::abs(l - luma(x + 1, y)), std::abs(l - luma(x, y + 1)));
            ++samples;
            // An edge sample, with a step of 24 or more, skips both the gradient test and the
            // Laplacian. A flat sample still adds to the Laplacian.
            flat += g == 0;
            if (g >= 24) {
                ++edge;
                continue;
            }
            gradient += g >= 0.5 && g <= 4.0;
            laplacianSum += std::abs(4 * l - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1));
        }
    }
    ImageCharacteristics c;
    c.uniqueColorCount = static_cast<int>(colours.size());
    c.flatFraction = flat / samples;
    c.edgeFraction = edge / samples;
    c.gradientFraction = gradient / samples;
    // Gives 0 instead of dividing by zero when every sample is an edge or there are no samples.
    c.noiseLevel = samples > edge ? laplacianSum / (samples - edge) : 0;
    double sumOfSquares = 0;
    for (const auto& [level, count] : greyCounts) sumOfSquares += count * count;
    c.effectiveGreyLevels = neutral ? samples * samples / sumOfSquares : 0;
    return c;
}

// 37 × 23 is sampled at step 1. 1300 × 1000 is 1.3 million pixels, so it is sampled at step 2.
TEST(ImageAnalyzerTest, AgreesWithPlainDoubleArithmetic) {
    // Rich in luma steps that land exactly on a threshold (0, 0.5, 4, 24),
    // where exact and rounded arithmetic could part ways, at sizes that
    // leave partial groups at the row ends, with and without a sampling step.
    auto pick = [](int x, int y, int count) { return (noise(x, y, 1000) + 1000) % count; };
    struct Case {
        const char* name;
        std::function<Rgb(int, int)> colourAt;
    };
    const std::vector<Case> cases = {
        {"grain equal on all channels, as JPEG leaves it",
         [&](int x, int y) {
             // The same n on all three channels shifts luma by exactly n. n is 0, 4 or 8, plus 24
             // wherever pick(y, x, 5) is 0.
             const int n = pick(x, y, 3) * 4 + (pick(y, x, 5) == 0 ? 24 : 0);
             return Rgb{40 + x % 150 + n, 60 + n, 200 - y % 150 + n};
         }},
        {"grey steps of 4 and 24", [&](int x, int y) { return grey(x / 2 * 4 % 200 + y / 3 * 24 % 48); }},
        {"different colours of equal luma",
         [&](int x, int y) {
             // Every triple has luma 58.15, e.g. 0.299·50 + 0.587·60 + 0.114·70, so the colours
             // differ while luma steps stay 0.
             static constexpr Rgb kSameLuma[] = {{50, 60, 70}, {65, 51, 77}, {39, 59, 104}};
             return kSameLuma[pick(x, y, 3)];
         }},
        {"steps of exactly half a level",
         [&](int x, int y) {
             const int k = pick(x, y, 3);
             // Each step of k changes luma by −7·0.299 + 5·0.587 − 3·0.114 = 0.5, which is exactly
             // the gradient band's lower bound.
             return Rgb{100 - 7 * k, 100 + 5 * k, 100 - 3 * k};
         }},
        {"random", [&](int x, int y) { return Rgb{pick(x, y, 256), pick(y, x, 256), pick(x + 7, y, 256)}; }},
    };
    for (auto [width, height] : {std::pair{37, 23}, {1300, 1000}}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(::testing::Message() << test.name << " " << width << "x" << height);
            const RGBABuffer buffer = makeBuffer(width, height, test.colourAt);
            const ImageCharacteristics expected = measurePlainly(buffer);
            const ImageCharacteristics c = ImageAnalyzer::analyze(buffer);
            EXPECT_EQ(c.uniqueColorCount, expected.uniqueColorCount);
            EXPECT_EQ(c.flatFraction, expected.flatFraction);
            EXPECT_EQ(c.edgeFraction, expected.edgeFraction);
            EXPECT_EQ(c.gradientFraction, expected.gradientFraction);
            EXPECT_NEAR(c.noiseLevel, expected.noiseLevel, 1e-9);
            EXPECT_EQ(c.effectiveGreyLevels, expected.effectiveGreyLevels);
        }
    }
}

TEST(ImageAnalyzerTest, ClassifiesCharacteristicContent) {
    struct Case {
        const char* name;
        int width, height;
        std::function<Rgb(int, int)> colourAt;
        ContentClass expected;
    };
    const std::vector<Case> cases = {
        {"flat graphic: four solid blocks", 200, 200,
         [](int x, int y) {
             return x < 100 ? (y < 100 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}) : (y < 100 ? grey(255) : grey(20));
         },
         ContentClass::graphic},
        {"screenshot: white page, black strokes with coloured anti-aliasing fringes", 256, 256,
         [](int x, int y) {
             // The top 8 of every 16 rows are white. Below them, each 6-column group has two black
             // columns, two columns whose colour varies with x and y, and two white columns.
             if (y % 16 < 8) return grey(255);
             switch (x % 6) {
             case 0:
             case 3: return Rgb{x, y, (x + y) % 256};
             case 1:
             case 2: return grey(0);
             default: return grey(255);
             }
         },
         ContentClass::screenshot},
        {"grey graphic: black text on white with grey anti-aliasing", 256, 256,
         [](int x, int y) {
             // Strokes fill 6 of every 9 columns and 12 of every 20 rows, with kStroke setting
             // each column's level. The first and last stroke rows are 80 lighter, clamped at 255,
             // so every pixel stays neutral.
             if (y % 20 >= 12 || x % 9 >= 6) return grey(255);
             static constexpr int kStroke[] = {200, 40, 0, 0, 60, 170};
             return grey(kStroke[x % 9] + (y % 20 == 0 || y % 20 == 11 ? 80 : 0));
         },
         ContentClass::graphic},
        {"grey photo: smooth tones on more than half the pixels, sparse grain", 512, 384,
         [](int x, int y) { return grey(test::greyPhotoLevel(x, y, 512, 384)); }, ContentClass::photo},
        {"illustration: flat panel beside a clean gradient", 200, 200,
         [](int x, int y) { return x < 60 ? Rgb{30, 160, 90} : Rgb{x, y / 2, 100}; }, ContentClass::illustration},
        {"photo: gradients with mild grain", 256, 256,
         [](int x, int y) {
             // Grain of amplitude 2 sits on half-slope gradients. The noisy case differs only in
             // amplitude 12.
             const int n = noise(x, y, 2);
             return Rgb{60 + x / 2 + n, 60 + y / 2 + n, 120 + n};
         },
         ContentClass::photo},
        {"noisy photo: gradients with heavy grain", 256, 256,
         [](int x, int y) {
             const int n = noise(x, y, 12);
             return Rgb{60 + x / 2 + n, 60 + y / 2 + n, 120 + n};
         },
         ContentClass::noisyPhoto},
    };
    for (const Case& test : cases) {
        const ImageCharacteristics c = ImageAnalyzer::analyze(makeBuffer(test.width, test.height, test.colourAt));
        EXPECT_EQ(c.contentClass, test.expected) << test.name << ": " << describe(c);
    }
}

}  // namespace
}  // namespace tessvane

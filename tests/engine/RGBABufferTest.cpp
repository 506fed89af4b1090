/*
 * Checks what an RGBABuffer built from a decoded Image holds. It unpremultiplies with rounding and
 * zeroes colour where alpha is zero. It forces opacity when the image has no alpha channel, sets
 * hasAlpha only when some pixel is below 255, and keeps or replaces the colour space. It rejects
 * impossible sizes as contextCreationFailed and ordered-dithers 16-bit samples to 8 bits. Helpers
 * build 8- or 16-bit Images and read one pixel back, and the dithering tests compare against a
 * local copy of the threshold table.
 */
#include "engine/decode/RGBABuffer.h"

#include "engine/ImageProcessingError.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessvane {
namespace {

using Pixel = std::array<int, 4>;

// Flattens the pixels into pixels8 in the order given, four samples each, without checking the
// count against width × height, so a test can pass a mismatched list on purpose.
Image makeImage8(int width, int height, const std::vector<Pixel>& pixels, bool hasAlpha, bool premultiplied) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerComponent = 8;
    image.hasAlphaChannel = hasAlpha;
    image.premultiplied = premultiplied;
    for (const Pixel& pixel : pixels) {
        for (int component : pixel) {
            image.pixels8.push_back(static_cast<std::uint8_t>(component));
        }
    }
    return image;
}

// Every sample starts at 0xFFFF: white and fully opaque until a test overwrites samples, which
// SixteenBitDitherSaturatesAtTheTop relies on as it stands.
Image makeImage16(int width, int height, bool hasAlpha, bool premultiplied) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerComponent = 16;
    image.hasAlphaChannel = hasAlpha;
    image.premultiplied = premultiplied;
    image.pixels16.assign(static_cast<std::size_t>(width) * height * 4, 0xFFFF);
    return image;
}

// Row-major offset of four samples per pixel, with no bounds check: in a 2-wide buffer, (1, 1)
// starts at (1 × 2 + 1) × 4 = 12.
Pixel pixelAt(const RGBABuffer& buffer, int x, int y) {
    const std::size_t offset = (static_cast<std::size_t>(y) * buffer.width + x) * 4;
    return {buffer.pixels[offset], buffer.pixels[offset + 1], buffer.pixels[offset + 2], buffer.pixels[offset + 3]};
}

// Ordered-dither thresholds as published for the 8×8 Bayer pattern, kept
// here independently of the engine's copy.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// One input pixel as premultiplied samples and the straight pixel expected back.
struct UnpremultiplyCase {
    Pixel premultiplied;
    Pixel straight;
};

// Each expected colour is c × 255 / a, rounded half away from zero and clamped to 255. For
// example, 64 × 255 / 128 = 127.5 gives 128, and 200 × 255 / 100 = 510 clamps to 255; alpha is
// passed through unchanged.
TEST(RGBABufferTest, UnpremultipliesWithRoundingHalfAwayFromZero) {
    const std::vector<UnpremultiplyCase> cases = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},            // colour left under full transparency is dropped
        {{64, 32, 1, 128}, {128, 64, 2, 128}},      // 1 × 255 / 128 = 1.99
        {{1, 3, 5, 6}, {43, 128, 213, 6}},          // 42.5 → 43, 127.5 → 128, 212.5 → 213
        {{200, 100, 50, 255}, {200, 100, 50, 255}}, // opaque pixels are untouched
        {{200, 0, 0, 100}, {255, 0, 0, 100}},       // malformed colour above alpha clamps, no wrap
    };
    // The trace prints the input pixel, so a failure names the case that broke.
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        const RGBABuffer buffer(makeImage8(1, 1, {input}, true, true));
        EXPECT_EQ(pixelAt(buffer, 0, 0), expected);
    }
}

// With straight input, colour is kept even under alpha 1; only the alpha-0 pixel at (0, 1) is
// cleared to all zeros.
TEST(RGBABufferTest, StraightImageKeepsItsSamplesExceptUnderZeroAlpha) {
    const std::vector<Pixel> input = {{10, 20, 30, 1}, {64, 0, 255, 128}, {90, 80, 70, 0}, {1, 2, 3, 255}};
    const RGBABuffer buffer(makeImage8(2, 2, input, true, false));
    EXPECT_EQ(pixelAt(buffer, 0, 0), (Pixel{10, 20, 30, 1}));
    EXPECT_EQ(pixelAt(buffer, 1, 0), (Pixel{64, 0, 255, 128}));
    EXPECT_EQ(pixelAt(buffer, 0, 1), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(buffer, 1, 1), (Pixel{1, 2, 3, 255}));
    EXPECT_TRUE(buffer.hasAlpha);
    EXPECT_EQ(buffer.width, 2);
    EXPECT_EQ(buffer.height, 2);
    // 2 × 2 pixels × 4 samples = 16.
    EXPECT_EQ(buffer.pixels.size(), 16u);
}

// Without an alpha channel the fourth sample is replaced by 255 and never used as a divisor, even
// when the image is flagged premultiplied (alphas 0 and 7 here).
TEST(RGBABufferTest, ImageWithoutAlphaChannelIsOpaqueWhateverItsFourthComponent) {
    const std::vector<Pixel> input = {{10, 20, 30, 0}, {40, 50, 60, 7}, {70, 80, 90, 255}};
    for (bool premultiplied : {false, true}) {
        const RGBABuffer buffer(makeImage8(3, 1, input, false, premultiplied));
        EXPECT_EQ(pixelAt(buffer, 0, 0), (Pixel{10, 20, 30, 255}));
        EXPECT_EQ(pixelAt(buffer, 1, 0), (Pixel{40, 50, 60, 255}));
        EXPECT_EQ(pixelAt(buffer, 2, 0), (Pixel{70, 80, 90, 255}));
        EXPECT_FALSE(buffer.hasAlpha);
    }
}

TEST(RGBABufferTest, HasAlphaWhenAnyPixelIsBelowOpaque) {
    // A wide image so the one translucent pixel sits past any block-wise shortcut.
    std::vector<Pixel> input(97 * 3, Pixel{5, 6, 7, 255});
    for (bool premultiplied : {false, true}) {
        EXPECT_FALSE(RGBABuffer(makeImage8(97, 3, input, true, premultiplied)).hasAlpha);
    }
    // Index 2 × 97 + 95 = 289, the second-to-last of the 291 pixels, drops to 254; this single
    // change must turn hasAlpha on.
    input[2 * 97 + 95] = {5, 6, 7, 254};
    for (bool premultiplied : {false, true}) {
        EXPECT_TRUE(RGBABuffer(makeImage8(97, 3, input, true, premultiplied)).hasAlpha);
    }
}

// A colour space whose third field is true is copied unchanged; one with false is replaced by
// ColorSpace::sRGB().
TEST(RGBABufferTest, KeepsRGBColorSpaceAndFallsBackToSRGBOtherwise) {
    Image image = makeImage8(1, 1, {{1, 2, 3, 255}}, false, false);
    image.colorSpace = ColorSpace{std::string(ColorSpace::kDisplayP3Name), {1, 2, 3}, true};
    EXPECT_EQ(RGBABuffer(image).colorSpace, image.colorSpace);

    image.colorSpace = ColorSpace{std::string("Generic Gray"), {4, 5, 6}, false};
    EXPECT_EQ(RGBABuffer(image).colorSpace, ColorSpace::sRGB());
}

// Each case must throw ImageProcessingError of kind contextCreationFailed. ADD_FAILURE covers a
// constructor that returns normally; any other exception escapes and fails the test.
TEST(RGBABufferTest, ImpossibleSizesFailAsContextCreation) {
    struct Case {
        int width;
        int height;
        std::size_t samples;
    };
    const std::vector<Case> cases = {
        {0, 1, 4}, {1, 0, 4}, {-3, 2, 4}, {2, -3, 4}, {INT_MAX, INT_MAX, 4},
        {2, 2, 15},  // fewer samples than the size announces
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.pixels8.assign(c.samples, 0);
        try {
            RGBABuffer buffer(image);
            ADD_FAILURE() << "no error";
        } catch (const ImageProcessingError& error) {
            EXPECT_EQ(error.kind(), ImageProcessingError::Kind::contextCreationFailed);
        }
    }
}

TEST(RGBABufferTest, SixteenBitFlatLevelsRevealTheBayerThresholds) {
    // Level k (k = 1…64) sits 4k below the next 8-bit step, so a pixel rounds
    // up exactly when its threshold is at least k: over all levels, each
    // position rounds up as many times as its threshold. Each level fills an
    // 8-row band 16 pixels wide, which also checks the wrap-around.
    const int width = 16;
    const int levels = 64;
    Image image = makeImage16(width, levels * 8, true, false);
    for (int k = 1; k <= levels; ++k) {
        // Level k is 0x1300 − 4k. k = 1 gives 0x12FC, which rounds up wherever the threshold is at
        // least 1; k = 64 gives exactly 0x1200, which rounds up only at a threshold of 64 or more,
        // so never.
        const auto value = static_cast<std::uint16_t>(0x1300 - 4 * k);
        // The band for level k starts (k − 1) × 8 rows × 16 pixels × 4 samples in, and alpha is
        // filled too. So alpha dithers like the colour, and straight colour is unaffected by
        // unpremultiplying.
        std::fill_n(image.pixels16.begin() + (k - 1) * 8 * width * 4, 8 * width * 4, value);
    }
    const RGBABuffer buffer(image);

    // One counter per position in the 8-row period; the 16 columns compare x and x + 8 against the
    // same table column.
    int thresholds[8][16] = {};
    for (int y = 0; y < levels * 8; ++y) {
        for (int x = 0; x < width; ++x) {
            const Pixel pixel = pixelAt(buffer, x, y);
            ASSERT_TRUE(pixel[0] == 0x12 || pixel[0] == 0x13) << "at " << x << "," << y;
            ASSERT_EQ(pixel, (Pixel{pixel[0], pixel[0], pixel[0], pixel[0]})) << "at " << x << "," << y;
            // Adds 1 each time the sample rounded up to 0x13.
            thresholds[y % 8][x] += pixel[0] - 0x12;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(thresholds[y][x], kBayer[y][x % 8]) << "at " << x << "," << y;
        }
    }
}

TEST(RGBABufferTest, SixteenBitGradientHasNoBanding) {
    // A slow ramp over four 8-bit levels: plain truncation would give four
    // flat bands; dithering must track the exact value on average.
    const int width = 256;
    const int height = 16;
    Image image = makeImage16(width, height, false, false);
    // Runs from 0x4000 (64.0 in 8 bits) up to 0x4000 + 1020 + 15 (about 68.04), so the ramp spans
    // four 8-bit levels and rises by less than one 16-bit unit in 64 per pixel.
    auto exact = [](int x, int y) { return 0x4000 + x * 4 + y; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only R, G and B are written; alpha keeps makeImage16's 0xFFFF, which is why hasAlpha
            // must be false.
            const auto value = static_cast<std::uint16_t>(exact(x, y));
            for (int c = 0; c < 3; ++c) {
                image.pixels16[(static_cast<std::size_t>(y) * width + x) * 4 + c] = value;
            }
        }
    }
    const RGBABuffer buffer(image);
    EXPECT_FALSE(buffer.hasAlpha);

    // Tiles are 8 × 8 and aligned with the threshold period, so each tile meets every threshold
    // once and its mean should match the exact mean within 0.05.
    for (int tileY = 0; tileY < height; tileY += 8) {
        for (int tileX = 0; tileX < width; tileX += 8) {
            double exactSum = 0;
            double sum = 0;
            for (int y = tileY; y < tileY + 8; ++y) {
                for (int x = tileX; x < tileX + 8; ++x) {
                    const Pixel pixel = pixelAt(buffer, x, y);
                    const double target = exact(x, y) / 256.0;
                    // Each pixel must stay within one 8-bit step of its exact value, whatever its
                    // threshold.
                    ASSERT_LT(std::abs(pixel[0] - target), 1.0) << "at " << x << "," << y;
                    ASSERT_EQ(pixel[1], pixel[0]);
                    ASSERT_EQ(pixel[2], pixel[0]);
                    ASSERT_EQ(pixel[3], 255);
                    exactSum += target;
                    sum += pixel[0];
                }
            }
            EXPECT_NEAR(sum / 64, exactSum / 64, 0.05) << "tile at " << tileX << "," << tileY;
        }
    }
}

TEST(RGBABufferTest, SixteenBitDitherSaturatesAtTheTop) {
    // Adding the offset to 65535 must not carry over into a wrapped 0.
    const RGBABuffer buffer(makeImage16(8, 8, true, false));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(pixelAt(buffer, x, y), (Pixel{255, 255, 255, 255})) << "at " << x << "," << y;
        }
    }
    EXPECT_FALSE(buffer.hasAlpha);
}

TEST(RGBABufferTest, SixteenBitAlphaIsResolvedAfterDithering) {
    // (0,0) has offset 0; (1,0) has offset 128, which leaves alpha 0x70 below
    // one 8-bit step, so that pixel ends fully transparent.
    const std::vector<std::uint16_t> samples = {0x4000, 0x2000, 0, 0x8000, 0x8000, 0x8000, 0x8000, 0x70};

    Image premultiplied = makeImage16(2, 1, true, true);
    premultiplied.pixels16 = samples;
    const RGBABuffer fromPremultiplied(premultiplied);
    // Pixel (0, 0) has alpha 0x80 = 128. Premultiplied, 0x40 × 255 / 128 = 127.5 gives 128 and
    // 0x20 gives 63.75, rounded to 64; straight, the colour stays 0x40 = 64 and 0x20 = 32.
    EXPECT_EQ(pixelAt(fromPremultiplied, 0, 0), (Pixel{128, 64, 0, 128}));
    EXPECT_EQ(pixelAt(fromPremultiplied, 1, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(fromPremultiplied.hasAlpha);

    Image straight = makeImage16(2, 1, true, false);
    straight.pixels16 = samples;
    const RGBABuffer fromStraight(straight);
    EXPECT_EQ(pixelAt(fromStraight, 0, 0), (Pixel{64, 32, 0, 128}));
    EXPECT_EQ(pixelAt(fromStraight, 1, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(fromStraight.hasAlpha);
}

}  // namespace
}  // namespace tessvane

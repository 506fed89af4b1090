/*
 * Tests the native encoder for JPEG, HEIC and AVIF by encoding small synthetic images, reading the
 * bytes back through the test decoders and checking the DecodedOutput fields: size, alpha, coded
 * depth, ICC bytes, metadata and pixel error. Helpers build 8-bit RGBA images from a per-pixel
 * callback and measure mean absolute error against the source. Most tests go through
 * NativeImageIOEncoder::encode with a lossy plan. Others call a per-format encoder directly or
 * check the quality scales, the opaque copy or chroma detection on their own. A fixture at the end
 * runs real PNG and JPEG files through ImageCompressor::compress in a temporary directory.
 */
#include "engine/encode/NativeImageIOEncoder.h"

#include "engine/AllocationFailure.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"
#include "engine/NativeImageIOEncoderTestDecoders.h"
#include "engine/SourceFixtures.h"
#include "engine/color/ColorProfile.h"
#include "engine/encode/AVIFEncoder.h"
#include "engine/encode/ChromaDetail.h"
#include "engine/encode/HEIFEncoder.h"
#include "engine/encode/JPEGEncoder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace tessvane {
namespace {

using test::DecodedOutput;
using test::decodeOutput;

// The three output formats that most tests loop over; the order only changes the order of failures
// and trace messages.
constexpr ImageFormat kFormats[] = {ImageFormat::jpeg, ImageFormat::heic, ImageFormat::avif};

// Every encode here uses this lossy plan with skipAlternative set, except the refusal cases, which
// overwrite its mode.
EncodingPlan lossyPlan(double quality) {
    EncodingPlan plan;
    plan.mode = EncodingPlan::Mode::lossy(quality);
    plan.skipAlternative = true;
    return plan;
}

// Pixels are stored row-major, four bytes each, in the order the callback returns them.
// hasAlphaChannel turns true as soon as any pixel's alpha is not 255, so an all-opaque callback
// yields an image without alpha. The reserve size is widened to size_t before multiplying.
Image makeImage8(int width, int height, const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels8.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            image.pixels8.insert(image.pixels8.end(), p.begin(), p.end());
            image.hasAlphaChannel = image.hasAlphaChannel || p[3] != 255;
        }
    }
    return image;
}

// Smooth colour ramps: what lossy coders keep best, so the tolerance can be
// tight enough to catch a swapped channel, a wrong range or a shifted row.
std::array<std::uint8_t, 4> ramp(int x, int y) {
    // Each channel is cast to uint8_t, so on the very wide images of the limits test the values
    // wrap modulo 256 and the ramp repeats. For the 64-pixel images elsewhere it stays in range,
    // e.g. x = 63 gives red 166.
    return {static_cast<std::uint8_t>(40 + x * 2), static_cast<std::uint8_t>(200 - y * 2),
            static_cast<std::uint8_t>(90 + (x + y)), 255};
}

// Compares only the common prefix of the two buffers and skips every fourth byte (alpha) unless
// withAlpha is set. Example: {10,20,30,255} against {12,18,30,0} without alpha gives (2+2+0)/3 ≈
// 1.33. With nothing compared it returns 1e9, so an empty decode fails every EXPECT_LT bound.
double meanAbsoluteError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                         bool withAlpha) {
    double total = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3 && !withAlpha) continue;
        total += std::abs(int{a[i]} - int{b[i]});
        ++count;
    }
    return count ? total / static_cast<double>(count) : 1e9;
}

// Byte offset of pixel (x, y) in the decoded RGBA buffer, e.g. (27, 8) in a 32-wide image is
// (8·32+27)·4 = 1132. The coordinates must lie inside the decoded size, since nothing checks them.
const std::uint8_t* pixelAt(const DecodedOutput& decoded, int x, int y) {
    return &decoded.rgba[(static_cast<std::size_t>(y) * decoded.width + x) * 4];
}

// The planned 0–100 quality maps linearly to 0–1 and is clamped (150 → 1.0, −5 → 0.0), and NaN
// maps to 0. AVIF alone is capped at 0.99, so 100 and 99.6 both give 0.99.
TEST(NativeImageIOEncoderQuality, MapsPlannedQualityToZeroToOne) {
    struct Case {
        ImageFormat format;
        double planned;
        double expected;
    };
    const Case cases[] = {
        {ImageFormat::jpeg, 100, 1.0},   {ImageFormat::heic, 100, 1.0}, {ImageFormat::avif, 100, 0.99},
        {ImageFormat::avif, 99.6, 0.99}, {ImageFormat::avif, 75, 0.75}, {ImageFormat::jpeg, 1, 0.01},
        {ImageFormat::heic, 1, 0.01},    {ImageFormat::avif, 1, 0.01},  {ImageFormat::jpeg, 150, 1.0},
        {ImageFormat::heic, -5, 0.0},    {ImageFormat::jpeg, NAN, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(NativeImageIOEncoder::compressionQuality(c.format, lossyPlan(c.planned)), c.expected)
            << displayName(c.format) << " " << c.planned;
    }
}

// JPEG's scale rounds to an integer and clamps to 1–100, with 0 and NaN both giving 1. HEIF
// reaches 100 at 1.0. The AVIF quantizer is 63 at 0 and must stay above 0 at 0.99, so the AVIF cap
// keeps the output lossy.
TEST(NativeImageIOEncoderQuality, LibraryScalesCoverTheirRangeInOrder) {
    EXPECT_EQ(JPEGEncoder::libraryQuality(100), 100);
    EXPECT_EQ(JPEGEncoder::libraryQuality(150), 100);
    EXPECT_EQ(JPEGEncoder::libraryQuality(75), 75);
    EXPECT_EQ(JPEGEncoder::libraryQuality(72.5), 73);  // half away from zero, as planned
    EXPECT_EQ(JPEGEncoder::libraryQuality(1), 1);
    EXPECT_EQ(JPEGEncoder::libraryQuality(0.0), 1);
    EXPECT_EQ(JPEGEncoder::libraryQuality(NAN), 1);
    EXPECT_EQ(HEIFEncoder::libraryQuality(1.0), 100);
    EXPECT_GT(AVIFEncoder::quantizer(0.99), 0) << "0.99 must stay lossy";
    EXPECT_EQ(AVIFEncoder::quantizer(0.0), 63);

    // Higher caller quality never means a coarser library setting, and the
    // calibrated scales sit well inside the libraries' ranges at 75 (libheif
    // far below its own 75, which is much gentler than JPEG 75).
    for (int step = 1; step <= 100; ++step) {
        // The loop walks 0.00 to 1.00 in hundredths and compares each step with the one before it.
        const double q = step / 100.0;
        const double previous = (step - 1) / 100.0;
        // HEIF quality must never fall as q rises; the AVIF quantizer runs the other way, so it
        // must never rise.
        EXPECT_GE(HEIFEncoder::libraryQuality(q), HEIFEncoder::libraryQuality(previous)) << q;
        EXPECT_LE(AVIFEncoder::quantizer(q), AVIFEncoder::quantizer(previous)) << q;
        // JPEG's scale takes the 0–100 value, so q is scaled back up by 100.
        EXPECT_GE(JPEGEncoder::libraryQuality(q * 100), JPEGEncoder::libraryQuality(previous * 100)) << q;
    }
    // At 0.75 the HEIF setting must stay under 60 and the AVIF quantizer above 16.
    EXPECT_LT(HEIFEncoder::libraryQuality(0.75), 60);
    EXPECT_GT(AVIFEncoder::quantizer(0.75), 16);
}

// Worked values: straight 200 at alpha 128 over white is 200·128/255 + 255·127/255 ≈ 100.4 + 127 =
// 227. Premultiplied 100 gives 100 + 255 − 128 = 227. Without white the colour is still scaled by
// alpha (≈ 100), as if over black.
TEST(NativeImageIOEncoderOpaqueCopy, CompositesOverWhiteOrDropsAlpha) {
    struct Case {
        const char* name;
        bool premultiplied;
        bool overWhite;
        std::uint8_t colour;
        std::uint8_t alpha;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"straight over white", false, true, 200, 128, 227},  // 200*128/255 + 255*127/255
        {"straight transparent", false, true, 17, 0, 255},
        {"premultiplied over white", true, true, 100, 128, 227},  // 100 + 255 - 128
        {"straight without white", false, false, 200, 128, 100},
        {"opaque untouched", false, true, 33, 255, 33},
    };
    for (const Case& c : cases) {
        Image image = makeImage8(1, 1, [&](int, int) {
            return std::array<std::uint8_t, 4>{c.colour, c.colour, c.colour, c.alpha};
        });
        // Forced true even for the alpha-255 case, so the opaque pixel also goes through the alpha
        // path and must come out unchanged as 33.
        image.hasAlphaChannel = true;
        image.premultiplied = c.premultiplied;
        // Every case must yield an 8-bit copy with no alpha channel and alpha bytes of 255.
        const std::optional<Image> copy = NativeImageIOEncoder::opaqueCopy(image, c.overWhite);
        ASSERT_TRUE(copy) << c.name;
        EXPECT_EQ(copy->bitsPerComponent, 8);
        EXPECT_FALSE(copy->hasAlphaChannel);
        EXPECT_EQ(copy->pixels8, (std::vector<std::uint8_t>{c.expected, c.expected, c.expected, 255}))
            << c.name;
    }
}

// First pixel (65535, 32896, 0, opaque) reduces to 255, 128, 0, since 32896·255/65535 = 128. The
// second pixel is white at alpha 0 and stays white over white. The grey profile cannot describe
// RGB output, so the copy's colour space must come out as sRGB.
TEST(NativeImageIOEncoderOpaqueCopy, ReducesSixteenBitsAndFallsBackToSRGB) {
    Image image;
    image.width = 2;
    image.height = 1;
    image.bitsPerComponent = 16;
    image.hasAlphaChannel = true;
    image.pixels16 = {65535, 32896, 0, 65535, 65535, 65535, 65535, 0};
    image.colorSpace = ColorSpace{std::nullopt, test::greyProfile(), false};
    const std::optional<Image> copy = NativeImageIOEncoder::opaqueCopy(image, true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixels8, (std::vector<std::uint8_t>{255, 128, 0, 255, 255, 255, 255, 255}));
    EXPECT_TRUE(copy->pixels16.empty());
    EXPECT_EQ(copy->colorSpace, ColorSpace::sRGB());

    // Three samples for two pixels: opaqueCopy must return nullopt rather than read past the
    // buffer.
    image.pixels16.resize(3);  // damaged: fewer samples than pixels
    EXPECT_FALSE(NativeImageIOEncoder::opaqueCopy(image, true));
}

// Every format decodes back to the source within what its quality allows,
// at the right size, upright, with no metadata, and says sRGB without an ICC
// profile (readers assume it; the profile would only cost bytes).
TEST(NativeImageIOEncoderRoundTrip, DecodesCloseToTheSourceAtEachQuality) {
    // With the ramp at this size the channels stay in range: red tops out at 160, and blue at 90 +
    // 106 = 196.
    const Image source = makeImage8(61, 47, ramp);  // odd sizes: chroma and grid edges
    struct Case {
        double quality;
        double maxMeanError;
    };
    for (const ImageFormat format : kFormats) {
        // Lower quality is allowed twice the mean error: 3 at 90 and 6 at 50.
        for (const Case c : {Case{90, 3.0}, Case{50, 6.0}}) {
            SCOPED_TRACE(std::string(displayName(format)) + " at " + std::to_string(c.quality));
            // hasAlpha is false here, and the source is opaque anyway, so no alpha may appear in
            // the decoded file.
            const std::string bytes = NativeImageIOEncoder::encode(
                source, false, ColorProfile::embeddableICC(source.colorSpace), format, lossyPlan(c.quality));
            const DecodedOutput decoded = decodeOutput(format, bytes);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, 61);
            EXPECT_EQ(decoded.height, 47);
            EXPECT_FALSE(decoded.hasAlpha);
            EXPECT_FALSE(decoded.hasMetadata);
            EXPECT_FALSE(decoded.hasTransform);
            EXPECT_TRUE(decoded.icc.empty());
            // The colour codes are checked only for HEIC and AVIF.
            if (format != ImageFormat::jpeg) {
                EXPECT_EQ(decoded.primaries, 1);  // BT.709 / sRGB
                EXPECT_EQ(decoded.transfer, 13);  // sRGB curve
            }
            // The alpha bytes are left out of the error, because the output is opaque.
            EXPECT_LT(meanAbsoluteError(decoded.rgba, source.pixels8, false), c.maxMeanError);
        }
    }
}

// A busy texture is used so that file size really depends on quality; quality 20 must give
// strictly fewer bytes than 95 in each format.
TEST(NativeImageIOEncoderRoundTrip, HigherQualityCostsMoreBytes) {
    const Image source = makeImage8(96, 64, [](int x, int y) {
        // Masking with 0xFF keeps the mixed value in 0–255 before the cast, giving a texture with
        // no smooth areas.
        const auto v = static_cast<std::uint8_t>((x * 37 + y * 91 + (x * y) % 23) & 0xFF);  // busy texture
        return std::array<std::uint8_t, 4>{v, static_cast<std::uint8_t>(255 - v),
                                           static_cast<std::uint8_t>(v / 2), 255};
    });
    for (const ImageFormat format : kFormats) {
        const auto low =
            NativeImageIOEncoder::encode(source, false, ColorProfile::embeddableICC(source.colorSpace),
                                         format, lossyPlan(20))
                .size();
        const auto high =
            NativeImageIOEncoder::encode(source, false, ColorProfile::embeddableICC(source.colorSpace),
                                         format, lossyPlan(95))
                .size();
        EXPECT_LT(low, high) << displayName(format);
    }
}

// One-pixel columns of pure red and pure blue: 4:2:0 would average each
// pair into purple. Grey edges of the same sharpness, smooth colour and
// colour hidden under full transparency keep the cheaper subsampling.
TEST(NativeImageIOEncoderChroma, SharpColourEdgesKeepFullChroma) {
    // Builds a 32×32 image of alternating one-pixel columns, even columns red and odd ones blue,
    // or black and white when not coloured, all at the same alpha. An alpha of 0 makes makeImage8
    // mark the image as having alpha.
    const auto columns = [](std::uint8_t alpha, bool coloured) {
        return makeImage8(32, 32, [=](int x, int) {
            const bool odd = x % 2 == 1;
            if (!coloured) {
                const std::uint8_t v = odd ? 255 : 0;
                return std::array<std::uint8_t, 4>{v, v, v, alpha};
            }
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(odd ? 0 : 255), 0,
                                               static_cast<std::uint8_t>(odd ? 255 : 0), alpha};
        });
    };
    struct Case {
        const char* name;
        Image image;
        bool expected;
    };
    const Case cases[] = {
        {"red and blue columns", columns(255, true), true},
        {"grey columns", columns(255, false), false},
        {"smooth ramp", makeImage8(64, 64, ramp), false},
        {"colour under transparency", columns(0, true), false},
    };
    // Only the coloured, opaque columns should ask for full chroma.
    for (const Case& c : cases) EXPECT_EQ(ChromaDetail::needsFullChroma(c.image), c.expected) << c.name;

    // Encodes the opaque stripes at 75 through JPEG and AVIF. If red and blue were averaged into
    // (128, 0, 128), red and blue would each be off by about 127, a mean near 85. The 25 bound
    // therefore shows that full chroma was kept.
    const Image stripes = columns(255, true);
    for (const ImageFormat format : {ImageFormat::jpeg, ImageFormat::avif}) {
        const DecodedOutput decoded =
            decodeOutput(format, NativeImageIOEncoder::encode(stripes, false,
                                                              ColorProfile::embeddableICC(stripes.colorSpace),
                                                              format, lossyPlan(75)));
        ASSERT_TRUE(decoded.ok);
        EXPECT_LT(meanAbsoluteError(decoded.rgba, stripes.pixels8, false), 25.0) << displayName(format);
    }
}

// The profile of a wide-gamut source travels byte for byte: the named
// Display P3 space as the engine's P3 profile, and a large profile that
// JPEG must split over several APP2 markers.
TEST(NativeImageIOEncoderColour, KeepsTheSourceProfile) {
    // An APP2 segment carries at most 65535 − 2 length bytes − 14 ICC header bytes = 65519 profile
    // bytes. Anything larger must be split over more than one marker.
    const std::vector<std::uint8_t> largeProfile = test::wideGamutProfile(32767);
    ASSERT_GT(largeProfile.size(), 65519u);  // two markers
    struct Case {
        const char* name;
        ColorSpace space;
        std::vector<std::uint8_t> expected;
    };
    // The named Display P3 space has no profile bytes of its own; the output must carry the
    // engine's displayP3Profile() bytes instead.
    const Case cases[] = {
        {"Display P3", ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true},
         ColorProfile::displayP3Profile()},
        {"large profile", ColorSpace{std::nullopt, largeProfile, true}, largeProfile},
    };
    for (const Case& c : cases) {
        Image source = makeImage8(32, 24, ramp);
        source.colorSpace = c.space;
        for (const ImageFormat format : kFormats) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(displayName(format)));
            const DecodedOutput decoded = decodeOutput(
                format,
                NativeImageIOEncoder::encode(source, false, ColorProfile::embeddableICC(source.colorSpace),
                                             format, lossyPlan(80)));
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.icc, c.expected);
            if (format == ImageFormat::jpeg && c.expected == largeProfile) {
                // Ceiling division by 65519: a profile of 65520 bytes needs (65520 + 65518) /
                // 65519 = 2 markers.
                EXPECT_EQ(decoded.iccMarkers, static_cast<int>((largeProfile.size() + 65518) / 65519));
            }
        }
    }
}

// A 16-bit source is written with 8 bits, except AVIF with alpha, which
// keeps 10 of them; premultiplied samples are divided before coding.
TEST(NativeImageIOEncoderDepth, SixteenBitSourcesAreHandled) {
    Image source;
    source.width = 40;
    source.height = 30;
    source.bitsPerComponent = 16;
    source.hasAlphaChannel = true;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            // Alpha is full on the left 20 columns and about half (32768) on the right 20.
            const auto alpha = static_cast<std::uint16_t>(x < 20 ? 65535 : 32768);
            // Largest value is 39·1000 + 29·600 = 56400, so 60000 − value never goes below zero.
            const auto value = static_cast<std::uint16_t>(x * 1000 + y * 600);
            source.pixels16.insert(source.pixels16.end(),
                                   {value, static_cast<std::uint16_t>(60000 - value), 30000, alpha});
        }
    }
    std::vector<std::uint8_t> expected;  // straight 8-bit reading of the same pixels
    for (const std::uint16_t sample : source.pixels16) {
        // Rounded 16-to-8-bit scaling, e.g. 32768 → (8355840 + 32767) / 65535 = 128. The product
        // fits in 32 unsigned bits, since 65535·255 < 2³².
        expected.push_back(static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u));
    }

    struct Case {
        ImageFormat format;
        bool hasAlpha;
        int codedBits;
    };
    // Only AVIF with alpha is expected to keep 10 coded bits; every other case codes 8.
    const Case cases[] = {{ImageFormat::jpeg, false, 8},
                          {ImageFormat::heic, false, 8},
                          {ImageFormat::avif, false, 8},
                          {ImageFormat::heic, true, 8},
                          {ImageFormat::avif, true, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(displayName(c.format)) + (c.hasAlpha ? " with alpha" : ""));
        Image image = source;
        // Opaque cases set every alpha to 65535 before encoding, so the colours need no division
        // and match expected directly.
        if (!c.hasAlpha) {
            for (std::size_t i = 3; i < image.pixels16.size(); i += 4) image.pixels16[i] = 65535;
        }
        std::vector<std::uint8_t> want = expected;
        if (!c.hasAlpha) {
            for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 255;
        }
        const DecodedOutput decoded =
            decodeOutput(c.format, NativeImageIOEncoder::encode(image, c.hasAlpha,
                                                                ColorProfile::embeddableICC(image.colorSpace),
                                                                c.format, lossyPlan(95)));
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.codedBits, c.codedBits);
        EXPECT_EQ(decoded.hasAlpha, c.hasAlpha);
        // Alpha counts toward the error only in the cases that keep it.
        EXPECT_LT(meanAbsoluteError(decoded.rgba, want, c.hasAlpha), 3.0);
    }

    // The same picture handed over premultiplied comes out the same.
    Image premultiplied = source;
    // Each colour sample is multiplied by its alpha with rounding, in 64 bits because 65535·65535
    // overflows int. The right half's colours are roughly halved.
    premultiplied.premultiplied = true;
    for (std::size_t i = 0; i < premultiplied.pixels16.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            premultiplied.pixels16[i + c] = static_cast<std::uint16_t>(
                (std::uint64_t{premultiplied.pixels16[i + c]} * premultiplied.pixels16[i + 3] + 32767) /
                65535);
        }
    }
    // Only HEIC and AVIF are checked, since these cases keep alpha. Matching the straight expected
    // bytes within 3 shows the encoder divides by alpha before coding.
    for (const ImageFormat format : {ImageFormat::heic, ImageFormat::avif}) {
        const DecodedOutput decoded = decodeOutput(
            format, NativeImageIOEncoder::encode(premultiplied, true,
                                                 ColorProfile::embeddableICC(premultiplied.colorSpace),
                                                 format, lossyPlan(95)));
        ASSERT_TRUE(decoded.ok);
        EXPECT_LT(meanAbsoluteError(decoded.rgba, expected, true), 3.0) << displayName(format);
    }
}

// Each refusal is tried in every format, with and without alpha. Two cases use a mode other than
// lossy, one has no pixels, one keeps 10 bytes of an 8×8 image, and one claims 12 bits per
// component. Each must throw encodingFailed naming the format, with the French message built from
// that same name.
TEST(NativeImageIOEncoderErrors, RefusalsNameTheFormat) {
    const Image good = makeImage8(8, 8, ramp);
    Image empty;
    Image damaged = good;
    damaged.pixels8.resize(10);
    Image wrongDepth = good;
    wrongDepth.bitsPerComponent = 12;

    struct Case {
        const char* name;
        const Image* image;
        EncodingPlan plan;
    };
    EncodingPlan lossless = lossyPlan(80);
    lossless.mode = EncodingPlan::Mode::lossless();
    EncodingPlan nearLossless = lossyPlan(80);
    nearLossless.mode = EncodingPlan::Mode::nearLossless(60);
    const Case cases[] = {
        {"lossless mode", &good, lossless},
        {"near-lossless mode", &good, nearLossless},
        {"empty image", &empty, lossyPlan(80)},
        {"too few samples", &damaged, lossyPlan(80)},
        {"unknown depth", &wrongDepth, lossyPlan(80)},
    };
    for (const Case& c : cases) {
        for (const ImageFormat format : kFormats) {
            for (const bool hasAlpha : {false, true}) {
                const std::string name(displayName(format));
                try {
                    NativeImageIOEncoder::encode(
                        *c.image, hasAlpha, ColorProfile::embeddableICC(c.image->colorSpace), format, c.plan);
                    // Reached only if encode returned normally; any exception of another type
                    // leaves the test and fails it.
                    ADD_FAILURE() << c.name << " " << name << " encoded";
                } catch (const ImageProcessingError& error) {
                    EXPECT_EQ(error.kind(), ImageProcessingError::Kind::encodingFailed);
                    EXPECT_EQ(error.formatName(), name) << c.name;
                    EXPECT_EQ(error.localizedDescription(), "Échec de l'encodage au format " + name + ".")
                        << c.name;
                }
            }
        }
    }
}

// libavif's and libheif's readers refuse, unless told otherwise, sides
// both formats could code (above 32,768 pixels; for HEIC, exactly 32,768
// too when the file is a grid): such an image fails to encode rather than
// give a file that will not open. At the limit the file still opens in those
// readers. Single rows keep AV1 cheap; x265 wants a little height (its
// levels bound the picture's proportions), and at 32 pixels libheif writes
// the grid.
TEST(NativeImageIOEncoderLimits, SidesReadersRefuseFailToEncode) {
    struct Case {
        ImageFormat format;
        int width;
        int height;
        bool encodes;
    };
    // The largest sides the encoders accept, read from the encoders themselves so the cases follow
    // any change to them.
    constexpr int kAvif = AVIFEncoder::kMaxSide;
    constexpr int kHeic = HEIFEncoder::kMaxSide;
    const Case cases[] = {
        {ImageFormat::avif, kAvif, 1, true},       {ImageFormat::avif, 1, kAvif, true},
        {ImageFormat::avif, kAvif + 1, 1, false},  {ImageFormat::avif, 1, kAvif + 1, false},
        {ImageFormat::avif, 65'535, 1, false},     {ImageFormat::heic, 32, kHeic, true},
        {ImageFormat::heic, kHeic + 1, 32, false}, {ImageFormat::heic, 32, kHeic + 1, false},
    };
    for (const Case& c : cases) {
        const std::string name(displayName(c.format));
        SCOPED_TRACE(name + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const Image image = makeImage8(c.width, c.height, ramp);
        // Calls the per-format encoders directly with no ICC profile, bypassing
        // NativeImageIOEncoder.
        const auto encode = [&] {
            return c.format == ImageFormat::avif
                       ? AVIFEncoder::encode(image, false, std::nullopt, {0.5, 0, 2})
                       : HEIFEncoder::encode(image, false, std::nullopt, {0.5, 0, 2});
        };
        // Sides at the limit must encode and decode back to exactly the requested size.
        if (c.encodes) {
            const DecodedOutput decoded = decodeOutput(c.format, encode());
            EXPECT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, c.width);
            EXPECT_EQ(decoded.height, c.height);
            continue;
        }
        try {
            encode();
            ADD_FAILURE() << "encoded";
        } catch (const ImageProcessingError& error) {
            EXPECT_EQ(error.kind(), ImageProcessingError::Kind::encodingFailed);
            EXPECT_EQ(error.formatName(), name);
        }
    }
}

// libjpeg calls back into our code to store its output. An allocation that
// fails there must reach the caller as itself (the pipeline then reports a
// lack of memory), leaving no exception in flight behind libjpeg's jump.
TEST(NativeImageIOEncoderErrors, AnAllocationFailingUnderLibjpegComesBackAsItself) {
    const Image image = makeImage8(64, 48, ramp);
    // The comma expression arms the failure just before encode runs, so the failing allocation
    // falls inside the libjpeg encode. It must surface as std::bad_alloc.
    EXPECT_THROW((test::failNextAllocation(), JPEGEncoder::encode(image, std::nullopt, 80)), std::bad_alloc);
    // No exception may remain current once the handler inside EXPECT_THROW has finished.
    EXPECT_EQ(std::current_exception(), nullptr);
    // A following encode of the same image must still produce a readable JPEG.
    EXPECT_TRUE(decodeOutput(ImageFormat::jpeg, JPEGEncoder::encode(image, std::nullopt, 80)).ok);
}

// Through the whole pipeline, from real source files.
class NativeImageIOEncoderPipeline : public ::testing::Test {
protected:
    // Writes the source bytes into the test's temporary directory under sourceName and compresses
    // them into the same directory. It then decodes the file written at result.destination.
    DecodedOutput compress(const std::string& sourceName, const std::string& sourceBytes, ImageFormat format,
                           double quality) {
        test::writeFile(m_dir / sourceName, sourceBytes);
        const auto result = ImageCompressor::compress((m_dir / sourceName).string(), m_dir.path(), format,
                                                      quality, std::nullopt);
        // The streamed message is evaluated only when the expectation fails, so *result.error is
        // read only when an error exists.
        EXPECT_FALSE(result.error) << *result.error;
        // On an error or a missing destination it returns an empty DecodedOutput, and the caller's
        // ASSERT on ok then stops the test.
        if (result.error || !result.destination) return {};
        return decodeOutput(format, test::readFile(*result.destination));
    }

    // Temporary directory owned by each test instance and shared by its compress calls.
    test::TempDir m_dir;
};

// Left half fully transparent, right half opaque red.
TEST_F(NativeImageIOEncoderPipeline, TransparencyBecomesWhiteInJpegAndStaysInHeicAndAvif) {
    test::PngFixture png;
    png.width = 32;
    png.height = 16;
    png.colorType = test::kPngRGBA;
    png.samples = test::samples16(32, 16, 4, [](int x, int, int c) -> std::uint16_t {
        // Left half: alpha 0 over a dark colour; right half: opaque red.
        if (x < 16) return c == 3 ? 0 : 40;  // dark colour under the transparency must not show
        return c == 0 || c == 3 ? 255 : 0;
    });
    const std::string source = test::makePng(png);
    for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(std::string(displayName(format)));
        // The output must keep alpha except in JPEG, where transparency must become near-white.
        const DecodedOutput decoded = compress("cutout.png", source, format, 90);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.hasAlpha, format != ImageFormat::jpeg);
        // Both samples sit well away from the edge at x = 16, so coding artefacts along the edge
        // do not affect them.
        const std::uint8_t* left = pixelAt(decoded, 4, 8);
        const std::uint8_t* right = pixelAt(decoded, 27, 8);
        if (format == ImageFormat::jpeg) {
            for (int c = 0; c < 3; ++c) EXPECT_GE(left[c], 245) << c;
        } else {
            // In HEIC and AVIF the left stays nearly transparent and the right nearly opaque.
            EXPECT_LE(left[3], 10);
            EXPECT_GE(right[3], 245);
        }
        // Every format must keep the right half clearly red: high red, low green.
        EXPECT_GE(right[0], 220);
        EXPECT_LE(right[1], 40);
    }
}

// Stored 32×16 with the left half black and the right half white, tagged
// "rotate 90° clockwise to view": upright it is 16×32, black on top.
TEST_F(NativeImageIOEncoderPipeline, ExifRotatedJpegComesOutUprightWithoutMetadata) {
    test::JpegFixture jpeg;
    jpeg.width = 32;
    jpeg.height = 16;
    jpeg.samples = test::samples8(
        32, 16, 3, [](int x, int, int) { return static_cast<std::uint8_t>(x < 16 ? 0 : 255); });
    // Orientation value 6 is the standard EXIF code for rotate 90° clockwise to view.
    jpeg.exif = test::exifWithOrientation(6, false);
    const std::string source = test::makeJpeg(jpeg);
    for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(std::string(displayName(format)));
        // The output must already be upright, with width and height swapped and no metadata or
        // transform left for a reader to apply.
        const DecodedOutput decoded = compress("rotated.jpg", source, format, 90);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 16);
        EXPECT_EQ(decoded.height, 32);
        EXPECT_FALSE(decoded.hasMetadata);
        EXPECT_FALSE(decoded.hasTransform);
        // After rotation, the source's black left half becomes the top of the picture and its
        // white right half the bottom.
        EXPECT_LE(pixelAt(decoded, 8, 4)[0], 30);
        EXPECT_GE(pixelAt(decoded, 8, 28)[0], 225);
    }
}

}  // namespace
}  // namespace tessvane

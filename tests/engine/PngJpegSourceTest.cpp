/*
 * Tests for the PNG and JPEG decoders: each source must turn its input into unpremultiplied RGBA,
 * keep an ICC profile only when it is not sRGB, read the EXIF orientation and reject damaged or
 * oversized files. Every case builds its bytes from a PngFixture or JpegFixture through
 * test::makePng or test::makeJpeg, then checks the decoded samples with samplesOf or pixelAt. Some
 * cases first edit those bytes at fixed offsets. Failures must surface as an ImageProcessingError
 * of kind decodingFailed, which expectDecodingFailed checks. The incomplete-JPEG cases also run
 * verify, repackJPEGAsJXL and the JPEG XL encoder, which must refuse them too.
 */
#include "engine/color/ColorProfile.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"
#include "engine/decode/JPEGSource.h"
#include "engine/owners/LCMSOwners.h"
#include "engine/decode/PNGSource.h"

#include "SourceFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::JpegFixture;
using test::PngFixture;

// The samples of an image as plain numbers, whatever its depth.
std::vector<std::uint16_t> samplesOf(const Image& image) {
    // Any depth other than 16 is read from pixels8 and widened, so 8-bit and 16-bit results
    // compare against the same uint16 expectation lists.
    if (image.bitsPerComponent == 16) return image.pixels16;
    return {image.pixels8.begin(), image.pixels8.end()};
}

std::array<int, 4> pixelAt(const Image& image, int x, int y) {
    // Assumes four interleaved samples per pixel in row-major order; for example, x=8 and y=8 in a
    // 16-wide image gives (8*16+8)*4 = 544. The size_t casts keep the product from overflowing int
    // on large images.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                           static_cast<std::size_t>(x)) * 4;
    const std::vector<std::uint16_t> s = samplesOf(image);
    return {s[i], s[i + 1], s[i + 2], s[i + 3]};
}

// Passes only when the operation throws ImageProcessingError with kind decodingFailed. A normal
// return, or any other std::exception such as bad_alloc, is recorded as a failure with its
// message.
void expectDecodingFailed(const std::function<void()>& operation, const std::string& what) {
    try {
        operation();
        ADD_FAILURE() << what << ": decoded";
    } catch (const ImageProcessingError& error) {
        EXPECT_EQ(error.kind(), ImageProcessingError::Kind::decodingFailed) << what;
    } catch (const std::exception& error) {
        ADD_FAILURE() << what << ": " << error.what();
    }
}

// Every pixel gets the same value. Component c takes pixel[c], so pixel needs at least
// `components` entries. The default size is 16x16.
JpegFixture flatJpeg(int components, std::vector<std::uint8_t> pixel, int width = 16, int height = 16) {
    JpegFixture f;
    f.width = width;
    f.height = height;
    f.components = components;
    f.samples = test::samples8(width, height, components, [&](int, int, int c) { return pixel[c]; });
    return f;
}

// ---- PNG ----

struct PngCase {
    // Shown by SCOPED_TRACE, so a failing comparison names its case.
    std::string name;
    PngFixture fixture;
    // The bitsPerComponent expected after decoding: 8 for every depth below 16.
    int bits;
    // Whether the decoded image must report an alpha channel, which a tRNS chunk adds even to grey
    // and palette images.
    bool alpha;
    std::vector<std::uint16_t> expected;  // RGBA of the two pixels
};

// A 2x1 image whose samples are raw values in the colour type's own layout: grey levels, palette
// indices or RGB(A) channels.
PngFixture twoPixels(int colorType, int bitDepth, std::vector<std::uint16_t> samples) {
    PngFixture f;
    f.width = 2;
    f.height = 1;
    f.colorType = colorType;
    f.bitDepth = bitDepth;
    f.samples = std::move(samples);
    return f;
}

TEST(PngJpegSourceTest, PngColourTypesBecomeRGBAAtTheirDepth) {
    PngFixture greyKey = twoPixels(test::kPngGrey, 8, {10, 200});
    // The grey key 10 matches the first pixel only, so that pixel gets alpha 0 and the pixel of
    // 200 stays opaque.
    greyKey.transparentKey = {10};
    PngFixture paletteAlpha = twoPixels(test::kPngPalette, 8, {0, 1});
    paletteAlpha.palette = {{255, 0, 0}, {0, 0, 255}};
    paletteAlpha.paletteAlpha = {128};  // entries past the list are opaque
    // At 2 bits, indices 2 and 1 select {7,8,9} and {4,5,6}; palette entries are 8-bit, so the
    // result has depth 8.
    PngFixture palette2 = twoPixels(test::kPngPalette, 2, {2, 1});
    palette2.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    PngFixture rgbKey16 = twoPixels(test::kPngRGB, 16, {1, 2, 3, 0x1234, 0xabcd, 0xffff});
    // The 16-bit key matches the first pixel exactly, which gets alpha 0; the second pixel gets
    // the full 16-bit alpha 0xffff.
    rgbKey16.transparentKey = {1, 2, 3};

    // Fixtures are copied into the cases, so the named fixtures above can be shared. In the 1-bit
    // grey case, sample 1 scales to 255.
    const std::vector<PngCase> cases = {
        {"grey", twoPixels(test::kPngGrey, 8, {10, 200}), 8, false, {10, 10, 10, 255, 200, 200, 200, 255}},
        {"grey 1-bit", twoPixels(test::kPngGrey, 1, {0, 1}), 8, false, {0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey + alpha", twoPixels(test::kPngGreyAlpha, 8, {50, 128, 60, 0}), 8, true,
         {50, 50, 50, 128, 60, 60, 60, 0}},
        {"grey + tRNS", greyKey, 8, true, {10, 10, 10, 0, 200, 200, 200, 255}},
        {"RGB", twoPixels(test::kPngRGB, 8, {1, 2, 3, 4, 5, 6}), 8, false, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"RGBA", twoPixels(test::kPngRGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 8, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"palette + tRNS", paletteAlpha, 8, true, {255, 0, 0, 128, 0, 0, 255, 255}},
        {"palette 2-bit", palette2, 8, false, {7, 8, 9, 255, 4, 5, 6, 255}},
        {"RGB 16-bit + tRNS", rgbKey16, 16, true, {1, 2, 3, 0, 0x1234, 0xabcd, 0xffff, 0xffff}},
        {"RGBA 16-bit", twoPixels(test::kPngRGBA, 16, {0x0102, 0x0304, 0x0506, 0x0708, 0xfffe, 0, 1, 0x8000}),
         16, true, {0x0102, 0x0304, 0x0506, 0x0708, 0xfffe, 0, 1, 0x8000}},
        {"grey + alpha 16-bit", twoPixels(test::kPngGreyAlpha, 16, {0x1234, 0xffff, 0x00ff, 0x8000}), 16, true,
         {0x1234, 0x1234, 0x1234, 0xffff, 0x00ff, 0x00ff, 0x00ff, 0x8000}},
    };
    // None of these fixtures carries a profile, EXIF or animation, so each must default to sRGB,
    // orientation 1 and a single frame.
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedFrame frame = PNGSource::decode(test::makePng(c.fixture));
        EXPECT_EQ(frame.image.width, 2);
        EXPECT_EQ(frame.image.height, 1);
        EXPECT_EQ(frame.image.bitsPerComponent, c.bits);
        EXPECT_EQ(frame.image.hasAlphaChannel, c.alpha);
        // Not premultiplied, so a pixel with alpha 0 keeps its colour, as {60,60,60,0} shows.
        EXPECT_FALSE(frame.image.premultiplied);
        EXPECT_EQ(samplesOf(frame.image), c.expected);
        EXPECT_EQ(frame.image.colorSpace, ColorSpace::sRGB());
        EXPECT_EQ(frame.info.orientation, 1);
        EXPECT_EQ(frame.info.frameCount, 1);
    }
}

TEST(PngJpegSourceTest, InterlacedPngDecodesLikeTheSequentialOne) {
    PngFixture f;
    // 13x11 is not a multiple of 8 in either direction, so the interlace passes leave partial
    // blocks at the right and bottom edges.
    f.width = 13;
    f.height = 11;
    f.colorType = test::kPngRGB;
    f.samples = test::samples16(13, 11, 3, [](int x, int y, int c) {
        // Reduced modulo 256, so every value fits in 8 bits even though samples16 builds the list.
        return static_cast<std::uint16_t>((x * 17 + y * 29 + c * 71) % 256);
    });
    const DecodedFrame sequential = PNGSource::decode(test::makePng(f));
    f.interlaced = true;
    const DecodedFrame interlaced = PNGSource::decode(test::makePng(f));
    // Both files hold the same samples, so de-interlacing must reproduce the sequential result
    // byte for byte.
    EXPECT_EQ(interlaced.image.pixels8, sequential.image.pixels8);
}

TEST(PngJpegSourceTest, AnimatedPngReportsItsFramesAndDecodesTheDefaultImage) {
    PngFixture f;
    f.width = 4;
    f.height = 3;
    f.colorType = test::kPngRGBA;
    f.samples = test::samples16(4, 3, 4, [](int x, int y, int c) {
        // The largest value is 40*3 + 60*2 + 2 = 242, so every sample fits in 8 bits; alpha is
        // always opaque.
        return static_cast<std::uint16_t>(c == 3 ? 255 : 40 * x + 60 * y + c);
    });
    f.animationFrames = 3;
    const std::string bytes = test::makePng(f);

    // The frame count must come from the header alone through inspect, and decode must report the
    // same count.
    EXPECT_EQ(PNGSource::inspect(bytes).frameCount, 3);
    const DecodedFrame frame = PNGSource::decode(bytes);
    EXPECT_EQ(frame.info.frameCount, 3);
    // The decoded pixels equal the fixture's samples, so decode returns the default image rather
    // than a later animation frame.
    EXPECT_EQ(samplesOf(frame.image), f.samples);
}

TEST(PngJpegSourceTest, PngOrientationComesFromItsExifChunk) {
    PngFixture f = twoPixels(test::kPngRGB, 8, {1, 2, 3, 4, 5, 6});
    // Both TIFF byte orders must give the same orientation, through inspect and through decode.
    for (const bool bigEndian : {false, true}) {
        f.exif = test::exifWithOrientation(6, bigEndian);
        const std::string bytes = test::makePng(f);
        EXPECT_EQ(PNGSource::inspect(bytes).orientation, 6);
        EXPECT_EQ(PNGSource::decode(bytes).info.orientation, 6);
    }
    // The decoder must skip this six-byte "Exif\0\0" prefix before reading the TIFF header.
    f.exif = "Exif" + std::string(2, '\0') + test::exifWithOrientation(8, true);  // APP1 prefix left in
    EXPECT_EQ(PNGSource::decode(test::makePng(f)).info.orientation, 8);
}

// ---- Colour profiles ----

TEST(PngJpegSourceTest, PngProfileIsKeptUnlessItIsSRGB) {
    // A Display P3 profile must survive as the image's ICC bytes. An embedded sRGB profile, an
    // sRGB chunk and a grey profile must all collapse to ColorSpace::sRGB().
    const Bytes p3 = ColorProfile::displayP3Profile();
    PngFixture rgb = twoPixels(test::kPngRGB, 8, {1, 2, 3, 4, 5, 6});
    PngFixture grey = twoPixels(test::kPngGrey, 8, {1, 2});

    struct Case {
        std::string name;
        PngFixture fixture;
        ColorSpace expected;
    };
    std::vector<Case> cases;
    // push_back copies the fixture, so changing rgb afterwards leaves the earlier cases untouched.
    rgb.icc = p3;
    cases.push_back({"P3 iCCP", rgb, ColorSpace{std::nullopt, p3, true}});
    rgb.icc = test::sRGBProfile();
    cases.push_back({"sRGB iCCP", rgb, ColorSpace::sRGB()});
    // Cleared so that this case tests the sRGB chunk on its own.
    rgb.icc.clear();
    rgb.sRGBChunk = true;
    cases.push_back({"sRGB chunk", rgb, ColorSpace::sRGB()});
    grey.icc = test::greyProfile();
    cases.push_back({"grey iCCP", grey, ColorSpace::sRGB()});

    for (const Case& c : cases) {
        EXPECT_EQ(PNGSource::decode(test::makePng(c.fixture)).image.colorSpace, c.expected) << c.name;
    }
    // The kept profile must come back unchanged as the bytes to embed in an output.
    EXPECT_EQ(ColorProfile::embeddableICC(cases[0].expected), p3);
}

TEST(PngJpegSourceTest, JpegProfileIsReassembledFromItsMarkersAndKeptUnlessItIsSRGB) {
    const Bytes p3 = ColorProfile::displayP3Profile();
    // The profile is split over several APP2 markers, which the decoder must reassemble in
    // sequence order.
    const Bytes large = test::wideGamutProfile(32'767);  // needs two APP2 markers
    // One APP2 marker holds at most 65,519 profile bytes once the segment length, the ICC_PROFILE
    // signature and the two sequence bytes are taken out, so this profile must be split.
    ASSERT_GT(large.size(), 65'519u);

    struct Case {
        std::string name;
        JpegFixture fixture;
        ColorSpace expected;
    };
    JpegFixture rgb = flatJpeg(3, {200, 100, 50});
    std::vector<Case> cases;
    rgb.icc = p3;
    cases.push_back({"P3", rgb, ColorSpace{std::nullopt, p3, true}});
    rgb.icc = test::sRGBProfile();
    cases.push_back({"sRGB", rgb, ColorSpace::sRGB()});
    rgb.icc = large;
    cases.push_back({"large profile", rgb, ColorSpace{std::nullopt, large, true}});
    // The pieces carry sequence numbers, so reversed markers must still reassemble into the same
    // profile.
    rgb.iccMarkersReversed = true;
    cases.push_back({"large profile, markers out of order", rgb, ColorSpace{std::nullopt, large, true}});
    // Reset so that the next case changes only one property.
    rgb.iccMarkersReversed = false;
    rgb.iccDropLastMarker = true;
    // An incomplete set of pieces must drop the profile entirely and fall back to sRGB, not keep a
    // truncated one.
    cases.push_back({"large profile, a marker missing", rgb, ColorSpace::sRGB()});
    JpegFixture grey = flatJpeg(1, {90});
    grey.icc = test::greyProfile();
    cases.push_back({"grey profile", grey, ColorSpace::sRGB()});

    for (const Case& c : cases) {
        EXPECT_EQ(JPEGSource::decode(test::makeJpeg(c.fixture)).image.colorSpace, c.expected) << c.name;
    }
    EXPECT_EQ(ColorProfile::embeddableICC(cases[0].expected), p3);
    // sRGB has nothing to embed, so embeddableICC gives no bytes.
    EXPECT_EQ(ColorProfile::embeddableICC(cases[1].expected), std::nullopt);
}

// ---- JPEG content ----

TEST(PngJpegSourceTest, JpegRGBAndGreyBecomeOpaqueRGBA) {
    // RGB, grey and progressive JPEGs must all decode to 8-bit RGBA with opaque alpha.
    struct Case {
        std::string name;
        JpegFixture fixture;
        std::array<int, 3> expected;
    };
    JpegFixture progressive = flatJpeg(3, {30, 160, 220});
    progressive.progressive = true;
    const std::vector<Case> cases = {
        {"RGB", flatJpeg(3, {200, 100, 50}), {200, 100, 50}},
        {"grey", flatJpeg(1, {90}), {90, 90, 90}},
        {"progressive", progressive, {30, 160, 220}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedFrame frame = JPEGSource::decode(test::makeJpeg(c.fixture));
        ASSERT_EQ(frame.image.width, 16);
        ASSERT_EQ(frame.image.height, 16);
        EXPECT_EQ(frame.image.bitsPerComponent, 8);
        EXPECT_FALSE(frame.image.hasAlphaChannel);
        // Steps one RGBA pixel at a time. A tolerance of 3 absorbs JPEG quantisation, but alpha
        // must be exactly 255.
        for (std::size_t i = 0; i < frame.image.pixels8.size(); i += 4) {
            for (std::size_t k = 0; k < 3; ++k) {
                ASSERT_NEAR(frame.image.pixels8[i + k], c.expected[k], 3) << "sample " << i + k;
            }
            ASSERT_EQ(frame.image.pixels8[i + 3], 255);
        }
    }
}

// A CMYK output profile whose colours are the plain ink formula with red and
// blue exchanged: cyan ink comes out yellow. A decoder that ignores the
// profile, or reads the Adobe-inverted samples the wrong way round, cannot
// produce that.
Bytes cmykProfileSwappingRedAndBlue() {
    // Builds a CMYK output profile whose AToB0 table maps ink to Lab through the sRGB-to-Lab
    // transform below.
    const lcms::Context context = lcms::makeContext();
    const lcms::Profile sRGB = lcms::makeSRGBProfile(context.get());
    const lcms::Profile lab(cmsCreateLab4ProfileTHR(context.get(), nullptr));
    // Converts doubles from sRGB to Lab. It is handed to the sampler as its cargo.
    const lcms::Transform toLab = lcms::makeTransform(context.get(), sRGB.get(), TYPE_RGB_DBL, lab.get(),
                                                      TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const lcms::Profile profile(cmsCreateProfilePlaceholder(context.get()));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);

    cmsPipeline* pipeline = cmsPipelineAlloc(context.get(), 4, 3);
    // Nine grid points on each of the four ink inputs, with three Lab outputs.
    cmsStage* table = cmsStageAllocCLut16bit(context.get(), 9, 4, 3, nullptr);
    const auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        double paper[4];
        // Ink is inverted into paper coverage: an input of 0 (no ink) gives 1.0, and 65535 gives
        // 0.
        for (int c = 0; c < 4; ++c) paper[c] = 1.0 - in[c] / 65535.0;
        // The plain formula would give R = (1-C)(1-K); here red and blue trade places. Full cyan
        // gives paper {0,1,1,1} and so RGB {1,1,0}, which is yellow.
        const double rgb[3] = {paper[2] * paper[3], paper[1] * paper[3], paper[0] * paper[3]};
        cmsCIELab colour;
        cmsDoTransform(cargo, rgb, &colour, 1);
        // Packs the Lab colour into the 16-bit encoding that the table stores.
        cmsFloat2LabEncoded(out, &colour);
        // A nonzero return lets Little CMS go on sampling the remaining grid points.
        return 1;
    };
    cmsStageSampleCLut16bit(table, sampler, toLab.get(), 0);
    // lutAtoBType wants curves on both sides of the table; identity ones do.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(context.get(), 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(context.get(), 3, nullptr));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    return lcms::saveProfile(profile.get()).value();
}

TEST(PngJpegSourceTest, CmykJpegBecomesRoughlyRightSRGB) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> ink;
        std::array<int, 3> expected;
    };
    // Ink values as stored in the fixture. Full cyan alone gives {0,255,255}, and 128 of black
    // gives about 127.
    const std::vector<Case> cases = {
        {"paper", {0, 0, 0, 0}, {255, 255, 255}},
        {"black", {0, 0, 0, 255}, {0, 0, 0}},
        {"cyan", {255, 0, 0, 0}, {0, 255, 255}},
        {"red", {0, 255, 255, 0}, {255, 0, 0}},
        {"half black", {0, 0, 0, 128}, {127, 127, 127}},
    };
    // The same inks run through both plain CMYK and YCCK encodings, and both must convert to about
    // the same sRGB values.
    for (const bool ycck : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (ycck ? " (YCCK)" : " (CMYK)"));
            JpegFixture f = flatJpeg(4, c.ink);
            f.ycck = ycck;
            const DecodedFrame frame = JPEGSource::decode(test::makeJpeg(f));
            EXPECT_EQ(frame.image.colorSpace, ColorSpace::sRGB());
            // The centre of the flat 16x16 image.
            const std::array<int, 4> pixel = pixelAt(frame.image, 8, 8);
            for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(pixel[k], c.expected[k], 8) << k;
            EXPECT_EQ(pixel[3], 255);
        }
    }

    JpegFixture tagged = flatJpeg(4, {255, 0, 0, 0});
    // With this profile, full cyan must come out yellow (about 255,255,0), proving that the
    // embedded profile is honoured.
    tagged.icc = cmykProfileSwappingRedAndBlue();
    const DecodedFrame frame = JPEGSource::decode(test::makeJpeg(tagged));
    EXPECT_EQ(frame.image.colorSpace, ColorSpace::sRGB());  // converted, the CMYK profile is not kept
    const std::array<int, 4> pixel = pixelAt(frame.image, 8, 8);
    EXPECT_NEAR(pixel[0], 255, 12);
    EXPECT_NEAR(pixel[1], 255, 12);
    EXPECT_NEAR(pixel[2], 0, 12);
    EXPECT_EQ(pixel[3], 255);
}

TEST(PngJpegSourceTest, JpegOrientationComesFromExifInEitherByteOrder) {
    JpegFixture f = flatJpeg(3, {1, 2, 3});
    // Without EXIF, the orientation defaults to 1.
    EXPECT_EQ(JPEGSource::inspect(test::makeJpeg(f)).orientation, 1);
    f.exif = test::exifWithOrientation(6, true);
    EXPECT_EQ(JPEGSource::inspect(test::makeJpeg(f)).orientation, 6);
    f.exif = test::exifWithOrientation(8, false);
    EXPECT_EQ(JPEGSource::decode(test::makeJpeg(f)).info.orientation, 8);
}

TEST(PngJpegSourceTest, ExifOrientationReaderSurvivesDamage) {
    const std::string good = test::exifWithOrientation(6, false);
    // 9 is outside the valid range of 1 to 8, so the reader must fall back to 1.
    std::string badValue = test::exifWithOrientation(9, true);
    std::string badMagic = good;
    // Byte 2 starts the TIFF magic number, so 43 replaces 42.
    badMagic[2] = 43;
    std::string farIfd = good;
    // In this little-endian header, byte 4 is the low byte of the first-directory offset.
    farIfd[4] = '\x7f';
    std::string longType = good;
    // The offset skips the 8-byte header, the 2-byte entry count, one 12-byte entry and the
    // orientation entry's 2-byte tag. Little-endian puts the type's low byte first.
    longType[8 + 2 + 12 + 2] = 4;  // the orientation entry's type: LONG instead of SHORT
    // Every damaged or empty input must give the default orientation of 1, never a throw or a
    // garbage value.
    const std::vector<std::pair<std::string, int>> cases = {
        {good, 6},
        {test::exifWithOrientation(3, true), 3},
        {badValue, 1},
        {badMagic, 1},
        {farIfd, 1},
        {longType, 1},
        {good.substr(0, good.size() - 12), 1},  // directory cut before the orientation entry
        {"", 1},
        {"MM", 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(orientationFromExif(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST(PngJpegSourceTest, JpegPreviewDecodesAtAReducedSizeThatStillCoversTheRequest) {
    JpegFixture f = flatJpeg(3, {10, 120, 240}, 800, 400);
    const std::string bytes = test::makeJpeg(f);
    // Asks for a preview at least 256 pixels across.
    const DecodedFrame preview = JPEGSource::decodeForPreview(bytes, 256);
    // The reported info keeps the full 800x400 size even though fewer pixels are decoded.
    EXPECT_EQ(preview.info.width, 800);
    EXPECT_EQ(preview.info.height, 400);
    EXPECT_GE(preview.image.width, 256);
    EXPECT_LT(preview.image.width, 800);
    // The reduced image must keep the 2:1 aspect ratio and still cover the requested width.
    EXPECT_EQ(preview.image.width, preview.image.height * 2);
    const std::array<int, 4> pixel = pixelAt(preview.image, 50, 50);
    EXPECT_NEAR(pixel[0], 10, 4);
    EXPECT_NEAR(pixel[1], 120, 4);
    EXPECT_NEAR(pixel[2], 240, 4);
}

// ---- Damaged and hostile input ----

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    // Reads four bytes most significant first, as PNG stores chunk lengths; the bytes 00 00 00 0d
    // give 13.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Appends a complete PNG chunk: the length of the data alone, then the type and data, then a CRC
// computed over both type and data.
void appendPngChunk(std::string& png, const std::string& type, const std::string& data) {
    const auto put = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(value >> shift));
    };
    put(static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

TEST(PngJpegSourceTest, DamagedFilesFailAsUndecodable) {
    PngFixture pngFixture;
    pngFixture.width = 64;
    pngFixture.height = 64;
    pngFixture.colorType = test::kPngRGB;
    // A fixed seed makes the pixels and the noise the same on every run. Random samples barely
    // compress, so image data fills most of the file.
    std::mt19937 random(7);
    pngFixture.samples = test::samples16(64, 64, 3, [&](int, int, int) {
        return static_cast<std::uint16_t>(random() % 256);
    });
    const std::string png = test::makePng(pngFixture);
    JpegFixture jpegFixture = flatJpeg(3, {1, 2, 3}, 64, 64);
    jpegFixture.samples = test::samples8(64, 64, 3, [&](int, int, int) {
        return static_cast<std::uint8_t>(random() % 256);
    });
    const std::string jpeg = test::makeJpeg(jpegFixture);

    std::string pngBadHeaderCRC = png;
    // 8 signature bytes, 8 bytes of length and type, then 13 bytes of IHDR data reach the first
    // byte of IHDR's CRC.
    pngBadHeaderCRC[8 + 8 + 13] ^= 0x55;
    std::string pngBadData = png;
    // The middle of the file lies inside the image data, so the chunk structure stays intact while
    // its content goes bad.
    for (std::size_t i = png.size() / 2; i < png.size() / 2 + 16; ++i) pngBadData[i] ^= 0x5a;
    std::string jpegZeroWidth = jpeg;
    const std::size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // Past the FF C0 marker come a 2-byte length, a 1-byte precision and a 2-byte height, so sof+7
    // and sof+8 hold the width.
    jpegZeroWidth[sof + 7] = 0;
    jpegZeroWidth[sof + 8] = 0;
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // The image data cut in half, then closed again with a checksum that
    // matches and an IEND: every chunk is sound, only pixels are missing.
    std::string pngImageDataCut;
    std::string imageData;
    // Walks the chunks after the 8-byte signature. Each chunk takes 12 bytes (length, type, CRC)
    // plus its data, and the walk stops when fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + bigEndian32(png, at)) {
        const std::string type = png.substr(at + 4, 4);
        // IDAT payloads are concatenated because together they form one zlib stream.
        if (type == "IDAT") imageData += png.substr(at + 8, bigEndian32(png, at));
        // Other chunks are copied whole with their CRCs; IDAT and IEND are rebuilt below.
        if (type != "IDAT" && type != "IEND") pngImageDataCut += png.substr(at, 12 + bigEndian32(png, at));
    }
    pngImageDataCut = png.substr(0, 8) + pngImageDataCut;
    appendPngChunk(pngImageDataCut, "IDAT", imageData.substr(0, imageData.size() / 2));
    appendPngChunk(pngImageDataCut, "IEND", "");

    const std::vector<std::pair<std::string, std::string>> pngCases = {
        {"signature only", png.substr(0, 8)},
        {"cut inside IHDR", png.substr(0, 20)},
        {"cut halfway", png.substr(0, png.size() / 2)},
        {"IHDR checksum wrong", pngBadHeaderCRC},
        {"image data damaged", pngBadData},
        {"image data cut, chunks closed properly", pngImageDataCut},
        {"signature then noise", png.substr(0, 8) + noise},
    };
    for (const auto& [name, bytes] : pngCases) {
        expectDecodingFailed([&] { PNGSource::decode(bytes); }, "PNG " + name);
    }
    const std::vector<std::pair<std::string, std::string>> jpegCases = {
        {"start marker only", jpeg.substr(0, 3)},
        {"cut halfway", jpeg.substr(0, jpeg.size() / 2)},
        {"zero width", jpegZeroWidth},
        {"start marker then noise", jpeg.substr(0, 3) + noise},
    };
    for (const auto& [name, bytes] : jpegCases) {
        expectDecodingFailed([&] { JPEGSource::decode(bytes); }, "JPEG " + name);
    }

    // Complete image data without the closing markers is common enough in
    // the wild, and nothing is missing from the picture.
    EXPECT_NO_THROW(PNGSource::decode(png.substr(0, png.size() - 12)));  // no IEND
    // The last two bytes are the EOI marker.
    EXPECT_NO_THROW(JPEGSource::decode(jpeg.substr(0, jpeg.size() - 2)));  // no EOI
}

// Where each occurrence of a marker starts.
std::vector<std::size_t> markerOffsets(const std::string& jpeg, char code) {
    std::vector<std::size_t> offsets;
    const std::string marker{'\xff', code};
    // The search resumes two bytes past each hit. Byte stuffing keeps FF followed by these codes
    // out of entropy-coded data.
    for (std::size_t at = jpeg.find(marker); at != std::string::npos; at = jpeg.find(marker, at + 2)) {
        offsets.push_back(at);
    }
    return offsets;
}

// The file with the frame header's size replaced; the coded data stays.
std::string claimingSize(std::string jpeg, int width, int height) {
    // Finds the frame header in either baseline (C0) or progressive (C2) form. The fixtures must
    // contain exactly one of them.
    std::vector<std::size_t> frames = markerOffsets(jpeg, '\xc0');
    const std::vector<std::size_t> progressive = markerOffsets(jpeg, '\xc2');
    frames.insert(frames.end(), progressive.begin(), progressive.end());
    EXPECT_EQ(frames.size(), 1u);
    const std::size_t sof = frames.front();
    // Past the marker and its 2-byte length and 1-byte precision, the height and then the width
    // are stored big-endian. For example, 80 is written as 0x00 and 0x50.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xff);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

// libjpeg carries on through all of these, painting what it could not read
// in grey, and warns about some only (a file cut exactly between scans draws
// no warning at all). Such a file must not become an output, neither
// decoded nor repacked into JPEG XL, while harmless oddities stay readable.
TEST(PngJpegSourceTest, JpegWithMissingCodedDataFailsEvenWhenItEndsProperly) {
    std::mt19937 random(11);
    JpegFixture fixture = flatJpeg(3, {1, 2, 3}, 64, 64);
    fixture.samples =
        test::samples8(64, 64, 3, [&](int, int, int) { return static_cast<std::uint8_t>(random() % 256); });
    // The same random pixels encoded three ways, so only the scan layout differs between them.
    const std::string sequential = test::makeJpeg(fixture);
    fixture.progressive = true;
    const std::string progressive = test::makeJpeg(fixture);
    // Reset so that the third file is sequential with one scan per component.
    fixture.progressive = false;
    fixture.scanPerComponent = true;
    const std::string scanPerComponent = test::makeJpeg(fixture);

    const std::string end = "\xff\xd9";
    // Keeps everything before the chosen start-of-scan marker and closes with EOI, so the file
    // ends properly while later scans are missing. at() throws if the scan index does not exist.
    const auto cutBeforeScan = [&](const std::string& jpeg, std::size_t scan) {
        return jpeg.substr(0, markerOffsets(jpeg, '\xda').at(scan)) + end;
    };
    const std::size_t progressiveScans = markerOffsets(progressive, '\xda').size();
    // More than two scans make "after the first" and "before the last" distinct cuts.
    ASSERT_GT(progressiveScans, 2u);
    // One scan per component, so cutting before index 2 drops the third component's scan.
    ASSERT_EQ(markerOffsets(scanPerComponent, '\xda').size(), 3u);

    // The cases claiming more rows than exist keep their coded data intact; only 64 of the claimed
    // rows can be filled.
    const std::vector<std::pair<std::string, std::string>> incomplete = {
        {"sequential, cut halfway", sequential.substr(0, sequential.size() / 2) + end},
        {"progressive, cut inside a scan", progressive.substr(0, progressive.size() * 3 / 4) + end},
        {"progressive, cut after its first scan", cutBeforeScan(progressive, 1)},
        {"progressive, cut before its last scan", cutBeforeScan(progressive, progressiveScans - 1)},
        {"scan per component, last one missing", cutBeforeScan(scanPerComponent, 2)},
        {"header claims 16000 x 16000", claimingSize(sequential, 16000, 16000)},
        {"header claims 16 more rows", claimingSize(sequential, 64, 80)},
        {"progressive, header claims 16 more rows", claimingSize(progressive, 64, 80)},
    };
    for (const auto& [name, bytes] : incomplete) {
        SCOPED_TRACE(name);
        expectDecodingFailed([&] { JPEGSource::decode(bytes); }, "decode");
        expectDecodingFailed([&] { JPEGSource::verify(bytes); }, "verify");
        // An incomplete file must not be repacked losslessly into JPEG XL.
        EXPECT_FALSE(ImageCompressor::repackJPEGAsJXL(bytes));
        // Full re-encoding at quality 95 must refuse the input with the same error kind.
        expectDecodingFailed([&] { ImageCompressor::encode(bytes, ImageFormat::jxl, 95); }, "to JPEG XL");
    }

    struct Readable {
        std::string name;
        std::string bytes;
        bool repacked;  // libjxl's parser wants the end marker
    };
    // The first quantisation-table marker. The stray bytes are inserted just before it.
    const std::size_t tables = sequential.find("\xff\xdb");
    const std::vector<Readable> readable = {
        {"sequential", sequential, true},
        {"progressive", progressive, true},
        {"scan per component", scanPerComponent, true},
        {"stray bytes before a marker", sequential.substr(0, tables) + "\x12\x34" + sequential.substr(tables),
         true},
        {"no end marker", sequential.substr(0, sequential.size() - 2), false},
    };
    for (const Readable& c : readable) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JPEGSource::decode(c.bytes).image.height, 64);
        EXPECT_EQ(JPEGSource::verify(c.bytes).height, 64);
        // Without EOI the image still decodes, but the repack step does not accept it.
        EXPECT_EQ(ImageCompressor::repackJPEGAsJXL(c.bytes).has_value(), c.repacked);
    }
}

TEST(PngJpegSourceTest, OversizedHeadersFailBeforeAnyPixelIsAllocated) {
    // Decoding either of these for real would need tens of gigabytes; a
    // bad_alloc or a crash instead of decodingFailed fails the test.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> pngSizes = {
        {100'000, 100'000}, {65'535, 65'535}, {1, 70'000}, {0, 10}};
    for (const auto& [width, height] : pngSizes) {
        // Only a header, so any failure must come from checking the header.
        const std::string bytes = test::makePngHeaderOnly(width, height);
        const std::string name = "PNG " + std::to_string(width) + "x" + std::to_string(height);
        // Even inspect, which reads no pixels, must reject these sizes.
        expectDecodingFailed([&] { PNGSource::inspect(bytes); }, name + " inspect");
        expectDecodingFailed([&] { PNGSource::decode(bytes); }, name + " decode");
    }

    std::string jpeg = test::makeJpeg(flatJpeg(3, {1, 2, 3}));
    const std::size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    for (const std::size_t offset : {sof + 5, sof + 7}) {  // height, then width: 65500 each
        // 0xFFDC is 65500, stored big-endian. Such an image holds about 4.29 billion pixels, over
        // 17 GB as 8-bit RGBA.
        jpeg[offset] = '\xff';
        jpeg[offset + 1] = '\xdc';
    }
    expectDecodingFailed([&] { JPEGSource::inspect(jpeg); }, "JPEG 65500x65500 inspect");
    expectDecodingFailed([&] { JPEGSource::decode(jpeg); }, "JPEG 65500x65500 decode");
}

}  // namespace
}  // namespace tessvane

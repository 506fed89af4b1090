/*
 * Tests the JPEG XL encoder by decoding its output with libjxl's own decoder. Pixel encodes of
 * synthetic RGBA buffers must come back as bare codestreams whose header matches the buffer and
 * whose pixels stay within a tolerance of the source. JPEG sources must be repacked into
 * containers that rebuild the original bytes, and bad input must raise encodingFailed errors that
 * name JPEG XL. The helper decodeJXL runs the decoder's event loop once over a whole file and
 * gathers basic info, the original colour description, RGBA pixels and any rebuilt JPEG into a
 * Decoded record that each test compares with its source. The last test goes through
 * ImageCompressor to check when the pipeline picks the repack over a pixel encode.
 */
#include "engine/encode/JXLEncoder.h"

#include "SourceFixtures.h"
#include "engine/color/ColorProfile.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mode = EncodingPlan::Mode;

// The first 12 bytes that every transcoded file, a box container, must start with.
const std::string kContainerSignature("\0\0\0\x0CJXL \r\n\x87\n", 12);
// The first 2 bytes that every pixel encode, a bare codestream, must start with.
const std::string kCodestreamSignature("\xFF\x0A", 2);

// Hands the call straight to the shared fixture maker; value(x, y, channel) supplies every sample.
RGBABuffer testBuffer(int width, int height, bool withAlpha,
                      std::uint8_t (*value)(int x, int y, int channel)) {
    return test::makeRGBABuffer(width, height, withAlpha, value);
}

// Gentle gradients that a lossy encode keeps within a few levels. Red climbs by 2 per column (0 to
// 142 across 72 columns), green by 3 per row (0 to 117 over 40 rows), blue stays within 100–108
// and alpha falls from 255 by 1 per column. The casts wrap past 255, so a buffer 128 or more wide
// would get a sharp edge in red.
std::uint8_t smooth(int x, int y, int c) {
    switch (c) {
    case 0:
        return static_cast<std::uint8_t>(x * 2);
    case 1:
        return static_cast<std::uint8_t>(y * 3);
    case 2:
        return static_cast<std::uint8_t>(100 + (x + y) % 9);
    default:
        return static_cast<std::uint8_t>(255 - x);
    }
}

// Hash noise: incompressible, so a lossless encode is about as large as the
// pixels themselves.
std::uint8_t noise(int x, int y, int c) {
    // Multiplies each coordinate by its own odd constant and XORs the three products, then folds
    // high bits into low ones so that neighbouring pixels share no pattern; only the low byte is
    // kept.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<std::uint8_t>(h);
}

// The effort tier defaults to 2; the large-output test passes 0.
EncodingPlan planFor(Mode mode, std::uint8_t effortTier = 2) {
    EncodingPlan plan;
    plan.mode = mode;
    plan.effortTier = effortTier;
    return plan;
}

// Everything decodeJXL collects from one file; reconstructedJPEG is filled only when
// hasJPEGReconstruction is set.
struct Decoded {
    JxlBasicInfo info{};
    Bytes pixels;  // RGBA, 8 bits
    Bytes originalICC;
    std::optional<JxlColorEncoding> originalEncoding;  // when the file names its space
    bool hasJPEGReconstruction = false;
    std::string reconstructedJPEG;
};

// libjxl's decoder over a whole file; reconstructs the JPEG when the file
// carries the data for it.
std::optional<Decoded> decodeJXL(const std::string& file) {
    // A null memory manager means libjxl's default allocator; JxlDecoderPtr frees the decoder on
    // every return path.
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    // Subscribing to JPEG reconstruction makes the decoder stop for a JPEG buffer when the file
    // carries reconstruction data; without it only the pixels would come back.
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_JPEG_RECONSTRUCTION |
                       JXL_DEC_FULL_IMAGE;
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS) return std::nullopt;
    JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    // All input is given at once and then closed, so a cut file cannot end in a wait for more
    // input; its status falls to the default case and gives nullopt.
    JxlDecoderCloseInput(decoder.get());

    Decoded decoded;
    // Four 8-bit channels whatever the file holds, so the decoded pixels line up byte for byte
    // with an RGBA source buffer.
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // 64 KiB for the rebuilt JPEG; a larger one makes the decoder ask for more output, which is
    // treated below as a failure.
    std::string jpeg(1 << 16, '\0');
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO:
            if (JxlDecoderGetBasicInfo(decoder.get(), &decoded.info) != JXL_DEC_SUCCESS) return std::nullopt;
            break;
        case JXL_DEC_COLOR_ENCODING: {
            JxlColorEncoding encoding{};
            // This succeeds only when the original space is described by an encoding. For ICC-only
            // files originalEncoding stays empty, and that is what tells the two outcomes of the
            // profile test apart.
            if (JxlDecoderGetColorAsEncodedProfile(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                   &encoding) == JXL_DEC_SUCCESS) {
                decoded.originalEncoding = encoding;
            }
            std::size_t size = 0;
            // The size is asked for first, then the profile is written into a buffer of exactly
            // that size.
            if (JxlDecoderGetICCProfileSize(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
                JXL_DEC_SUCCESS) {
                decoded.originalICC.resize(size);
                JxlDecoderGetColorAsICCProfile(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                               decoded.originalICC.data(), size);
            }
            break;
        }
        case JXL_DEC_JPEG_RECONSTRUCTION:
            // The buffer must be handed over at this event, before the image is decoded, for the
            // JPEG bytes to be written into it.
            decoded.hasJPEGReconstruction = true;
            JxlDecoderSetJPEGBuffer(decoder.get(), reinterpret_cast<std::uint8_t*>(jpeg.data()), jpeg.size());
            break;
        case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
            return std::nullopt;  // the test JPEGs fit the buffer
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            // Sized from the basic info, which arrives earlier: xsize × ysize × 4 bytes, e.g. 72 ×
            // 40 × 4 = 11520.
            decoded.pixels.resize(static_cast<std::size_t>(decoded.info.xsize) * decoded.info.ysize * 4);
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, decoded.pixels.data(),
                                            decoded.pixels.size()) != JXL_DEC_SUCCESS) {
                return std::nullopt;
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            if (decoded.hasJPEGReconstruction) {
                // Releasing the buffer returns how many of its bytes were left unwritten, so
                // subtracting them from 65536 leaves the JPEG's length; e.g. 9000 unused bytes
                // leave 56536.
                jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(decoder.get()));
                decoded.reconstructedJPEG = jpeg;
            }
            break;
        case JXL_DEC_SUCCESS:
            // Reached only after every subscribed event has come through.
            return decoded;
        default:
            return std::nullopt;
        }
    }
}

// A size mismatch starts the result at 256, above any possible byte difference, so it fails every
// tolerance. Otherwise the result is the largest absolute difference between bytes at the same
// index, and 0 for two empty buffers.
int largestDifference(const Bytes& a, const Bytes& b) {
    int largest = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
    }
    return largest;
}

// A three-channel 80 × 56 JPEG from the shared fixture, at quality 92 by default. Red climbs by 3
// per column (0 to 237), green by 4 per row (0 to 220) and blue is x·y mod 200, so the picture has
// real detail to code.
std::string photoJpeg(int quality = 92) {
    test::JpegFixture fixture;
    fixture.width = 80;
    fixture.height = 56;
    fixture.quality = quality;
    fixture.samples = test::samples8(80, 56, 3, [](int x, int y, int c) {
        return static_cast<std::uint8_t>(c == 0 ? x * 3 : c == 1 ? y * 4 : (x * y) % 200);
    });
    return test::makeJpeg(fixture);
}

// From 30 upward the expected distance grows by 0.09 for each step of quality below 99 (90 gives
// 1.0, 50 gives 4.6, 30 gives 6.4). Below 30 it rises faster, reaching 25 at 0. 100 gives the same
// 0.19 as 99, and −5 the same 25 as 0.
TEST(JXLEncoder, DistanceFollowsQualityWithTheCapAt99) {
    const std::vector<std::pair<double, double>> table = {
        {100, 0.19}, {99, 0.19}, {90, 1.0},      {50, 4.6},  {30, 6.4},
        {29, 6.5077}, {10, 15.2667}, {0, 25}, {-5, 25},
    };
    for (const auto& [quality, expected] : table) {
        EXPECT_NEAR(JXLEncoder::distance(quality), expected, 1e-4) << "quality " << quality;
    }
}

TEST(JXLEncoder, StripAlphaKeepsEveryColourByteInOrder) {
    RGBABuffer rgba;
    rgba.width = 2;
    rgba.height = 1;
    // Two pixels whose alpha bytes are 4 and 8; the other six bytes must survive in order.
    rgba.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(JXLEncoder::stripAlpha(rgba), (Bytes{1, 2, 3, 5, 6, 7}));
}

// largestDifference is the tolerance handed to the helper of the same name: 12 for lossy, 0 for
// lossless.
struct PixelCase {
    std::string name;
    bool withAlpha;
    Mode mode;
    int largestDifference;  // RGBA, against the source
};

// Pixel encodes are bare codestreams whose header matches the buffer: one
// 8-bit extra channel only with alpha, the original profile only lossless.
TEST(JXLEncoder, PixelEncodesDecodeToTheSource) {
    const std::vector<PixelCase> cases = {
        {"lossy opaque", false, Mode::lossy(90), 12},
        {"lossy with alpha", true, Mode::lossy(90), 12},
        {"lossless opaque", false, Mode::lossless(), 0},
        {"lossless with alpha", true, Mode::lossless(), 0},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 72 × 40 keeps the smooth gradients below the point where their bytes wrap.
        const RGBABuffer rgba = testBuffer(72, 40, c.withAlpha, smooth);
        const std::string file = JXLEncoder::encode(rgba, c.withAlpha, planFor(c.mode));
        // substr on a shorter file just returns fewer bytes, so an empty output fails here rather
        // than throwing.
        EXPECT_EQ(file.substr(0, 2), kCodestreamSignature);

        const auto decoded = decodeJXL(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->info.xsize, 72u);
        EXPECT_EQ(decoded->info.ysize, 40u);
        EXPECT_EQ(decoded->info.num_color_channels, 3u);
        EXPECT_EQ(decoded->info.num_extra_channels, c.withAlpha ? 1u : 0u);
        EXPECT_EQ(decoded->info.alpha_bits, c.withAlpha ? 8u : 0u);
        // Lossless encodes must keep the original profile and lossy ones must not.
        EXPECT_EQ(decoded->info.uses_original_profile, c.mode.isLossless() ? JXL_TRUE : JXL_FALSE);
        // Compared over all four channels, so alpha is checked as well as colour.
        EXPECT_LE(largestDifference(decoded->pixels, rgba.pixels), c.largestDifference);
    }
}

// Noise does not compress, so the file spans several 1 MiB output rounds;
// every round must land in order for the pixels to come back exactly.
TEST(JXLEncoder, OutputLargerThanOneRoundIsCollectedWhole) {
    // 700 × 600 × 3 colour bytes is 1,260,000, above the 1,048,576 of one round, and noise keeps a
    // lossless file about that large.
    const RGBABuffer rgba = testBuffer(700, 600, false, noise);
    // Lossless at effort tier 0.
    const std::string file = JXLEncoder::encode(rgba, false, planFor(Mode::lossless(), 0));
    // Asserted first, so the test cannot pass on a file that fit in one round.
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    const auto decoded = decodeJXL(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(largestDifference(decoded->pixels, rgba.pixels), 0);
}

// A profile libjxl cannot name travels as ICC bytes; Display P3 before the
// lossy (XYB) encode is recognised and stored as named primaries, which a
// decoder turns back into the same space.
TEST(JXLEncoder, NonSRGBSourceKeepsItsProfile) {
    // p3 names its space and brings no profile bytes; wide has no name and only a generated
    // wide-gamut profile.
    const ColorSpace p3{std::string(ColorSpace::kDisplayP3Name), {}, true};
    const ColorSpace wide{std::nullopt, test::wideGamutProfile(64), true};
    struct Case {
        std::string name;
        ColorSpace space;
        Mode mode;
        // True when the decoded file must give back exactly the embeddable ICC bytes; false when
        // it must instead name P3 primaries, a D65 white point and the sRGB curve.
        bool keptAsICC;
    };
    const std::vector<Case> cases = {
        {"Display P3, lossless", p3, Mode::lossless(), true},
        {"Display P3, lossy", p3, Mode::lossy(80), false},
        {"own wide-gamut profile, lossless", wide, Mode::lossless(), true},
        {"own wide-gamut profile, lossy", wide, Mode::lossy(80), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RGBABuffer rgba = testBuffer(32, 24, false, smooth);
        rgba.colorSpace = c.space;
        // The encoder takes its profile from the buffer, so the buffer gets the same embeddable
        // ICC that the check below compares against.
        rgba.iccProfile = ColorProfile::embeddableICC(c.space);
        const auto decoded = decodeJXL(JXLEncoder::encode(rgba, false, planFor(c.mode)));
        ASSERT_TRUE(decoded);
        if (c.keptAsICC) {
            // value() throws if there is no embeddable profile, and gtest reports that as a
            // failure.
            EXPECT_EQ(decoded->originalICC, ColorProfile::embeddableICC(c.space).value());
        } else {
            ASSERT_TRUE(decoded->originalEncoding);
            EXPECT_EQ(decoded->originalEncoding->primaries, JXL_PRIMARIES_P3);
            EXPECT_EQ(decoded->originalEncoding->white_point, JXL_WHITE_POINT_D65);
            EXPECT_EQ(decoded->originalEncoding->transfer_function, JXL_TRANSFER_FUNCTION_SRGB);
        }
    }
}

TEST(JXLEncoder, PixelEncodeFailuresAreEncodingFailedJPEGXL) {
    const RGBABuffer good = testBuffer(8, 8, false, smooth);
    // 8 × 8 RGBA needs 256 bytes; cutting the buffer to 20 leaves far fewer than the pixel count
    // calls for.
    RGBABuffer shortBuffer = good;
    shortBuffer.pixels.resize(20);
    const std::vector<std::pair<std::string, std::pair<RGBABuffer, Mode>>> cases = {
        {"near-lossless is a WebP mode", {good, Mode::nearLossless(60)}},
        {"no pixels", {RGBABuffer{}, Mode::lossy(80)}},
        {"fewer bytes than pixels", {shortBuffer, Mode::lossless()}},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        // An exception of any other type leaves the loop, and gtest reports the test as failed.
        try {
            JXLEncoder::encode(input.first, false, planFor(input.second));
            ADD_FAILURE() << "no error";
        } catch (const ImageProcessingError& error) {
            EXPECT_EQ(error.kind(), ImageProcessingError::Kind::encodingFailed);
            EXPECT_EQ(error.formatName(), "JPEG XL");
        }
    }
}

TEST(JXLEncoder, TranscodeIsAContainerThatRebuildsTheJPEG) {
    const std::string jpeg = photoJpeg();
    // An empty optional means the JPEG could not be repacked.
    const auto transcoded = JXLEncoder::transcodeJPEG(jpeg, 7);
    ASSERT_TRUE(transcoded);
    EXPECT_EQ(transcoded->substr(0, 12), kContainerSignature);
    const auto decoded = decodeJXL(*transcoded);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->hasJPEGReconstruction);
    // Byte-for-byte equality: the container must rebuild exactly the JPEG it was given.
    EXPECT_EQ(decoded->reconstructedJPEG, jpeg);
}

TEST(JXLEncoder, TranscodeOfWhatIsNotAWholeJPEGYieldsNothing) {
    const std::string jpeg = photoJpeg();
    // Half a JPEG, arbitrary text and an empty string must all give an empty result rather than a
    // file.
    EXPECT_FALSE(JXLEncoder::transcodeJPEG(jpeg.substr(0, jpeg.size() / 2), 7)) << "truncated";
    EXPECT_FALSE(JXLEncoder::transcodeJPEG("not a JPEG at all", 7)) << "garbage";
    EXPECT_FALSE(JXLEncoder::transcodeJPEG("", 7)) << "empty";
}

// The pipeline repacks a JPEG only when the caller asks for 90 or more, and
// falls back to a pixel encode when the repack is impossible.
TEST(JXLEncoder, PipelineTranscodesJPEGSourcesFromQuality90) {
    const std::string jpeg = photoJpeg();
    // Cut after the image data: our decoder still has every pixel (many
    // files in the wild end like this), libjxl's repacker wants the end marker.
    const std::string truncated = jpeg.substr(0, jpeg.size() - 2);
    struct Case {
        std::string name;
        std::string source;
        double quality;
        bool transcoded;
    };
    // 89 sits just under the threshold. The truncated JPEG at 95 is above it, yet must fall back
    // to a pixel encode because libjxl will not repack it.
    const std::vector<Case> cases = {
        {"JPEG at 90", jpeg, 90, true},
        {"JPEG at 100", jpeg, 100, true},
        {"JPEG at 89", jpeg, 89, false},
        {"truncated JPEG at 95", truncated, 95, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole pipeline: decode the source, choose between repack and pixel encode, then
        // encode.
        const std::string file = ImageCompressor::encode(c.source, ImageFormat::jxl, c.quality);
        const auto decoded = decodeJXL(file);
        ASSERT_TRUE(decoded);
        // 80 is the fixture's width, so both paths must keep the full picture.
        EXPECT_EQ(decoded->info.xsize, 80u);
        if (c.transcoded) {
            EXPECT_EQ(file.substr(0, 12), kContainerSignature);
            ASSERT_TRUE(decoded->hasJPEGReconstruction);
            // Compared with the untruncated source, since only whole JPEGs reach this branch.
            EXPECT_EQ(decoded->reconstructedJPEG, jpeg);
        } else {
            // A fallback is a bare codestream with no reconstruction data.
            EXPECT_EQ(file.substr(0, 2), kCodestreamSignature);
            EXPECT_FALSE(decoded->hasJPEGReconstruction);
        }
    }
}

}  // namespace
}  // namespace tessvane

/*
 * Checks the WebP encoder from four sides: the libwebp configuration built from a plan, round
 * trips of synthetic buffers through libwebp's own decoder, ICC profile embedding, and the errors
 * raised on bad input, then once through the whole PNG-to-WebP pipeline. Each test gets an
 * EncodingPlan from EncodingStrategy::plan for the given characteristics and quality and hands it
 * to WebPEncoder. Outputs are judged only by independent readers: decodeWebP for pixels, iccChunk
 * for the ICCP chunk via libwebp's mux library, and chunkAt for the first chunk's four-character
 * code.
 */
#include "engine/encode/WebPEncoder.h"

#include "SourceFixtures.h"
#include "engine/color/ColorProfile.h"
#include "engine/plan/EncodingStrategy.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageProcessingError.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessvane {
namespace {

using ContentClass = ImageCharacteristics::ContentClass;
using Bytes = std::vector<std::uint8_t>;

// A smooth gradient with a little texture, like a small photo; with alpha,
// a ramp from opaque on the left to transparent on the right.
RGBABuffer photoBuffer(int width, int height, bool withAlpha) {
    // Each channel comes from the position alone: red ramps across x and green down y, so at width
    // 96 red runs from 0 at x = 0 to 95 * 255 / 96 = 252 at x = 95, while blue stays within 96 to
    // 112, the modulo 17 giving the texture.
    return test::makeRGBABuffer(width, height, withAlpha, [=](int x, int y, int c) {
        switch (c) {
        case 0: return static_cast<std::uint8_t>(x * 255 / width);
        case 1: return static_cast<std::uint8_t>(y * 255 / height);
        case 2: return static_cast<std::uint8_t>(96 + ((x * 7 + y * 13) % 17));
        // Alpha falls from 255 at x = 0 but never reaches 0: at width 96 the last column gets 255
        // - 252 = 3.
        default: return static_cast<std::uint8_t>(255 - x * 255 / width);
        }
    });
}

// Four flat colours: what a lossless encoder must give back exactly.
RGBABuffer graphicBuffer(int width, int height, bool withAlpha) {
    // The photo buffer only supplies storage of the right size; every pixel is overwritten below,
    // and hasAlpha is set afterwards to match the request.
    RGBABuffer rgba = photoBuffer(width, height, false);
    rgba.hasAlpha = withAlpha;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The index is computed in size_t so y * width does not overflow int.
            std::uint8_t* p = &rgba.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            p[0] = right ? 230 : 20;
            p[1] = bottom ? 200 : 40;
            // Blue is high where right and bottom agree, so the quadrants differ: top-left (20,
            // 40, 250), top-right (230, 40, 10), bottom-left (20, 200, 10), bottom-right (230,
            // 200, 250).
            p[2] = right == bottom ? 250 : 10;
            // Only the bottom-right quadrant becomes half transparent, and only when alpha is
            // requested; otherwise every pixel is opaque.
            p[3] = withAlpha && right && bottom ? 128 : 255;
        }
    }
    return rgba;
}

// Fills only the fields the planner and encoder are given here; flatFraction defaults to 0.3,
// which the flat-screenshot case raises to 0.8.
ImageCharacteristics characteristicsOf(ContentClass contentClass, int width, int height, bool hasAlpha,
                                       double flatFraction = 0.3) {
    ImageCharacteristics c;
    c.contentClass = contentClass;
    c.width = width;
    c.height = height;
    c.hasAlpha = hasAlpha;
    c.flatFraction = flatFraction;
    return c;
}

struct Decoded {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    Bytes rgba;
};

// libwebp's own decoder, independent of the encoder's code paths.
std::optional<Decoded> decodeWebP(const std::string& file) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    WebPBitstreamFeatures features;
    // Features are read first because WebPDecodeRGBA always yields four channels and would not
    // tell whether the file carries alpha; an unparseable file yields nullopt.
    if (WebPGetFeatures(data, file.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    Decoded decoded;
    std::uint8_t* pixels = WebPDecodeRGBA(data, file.size(), &decoded.width, &decoded.height);
    if (!pixels) return std::nullopt;
    decoded.hasAlpha = features.has_alpha != 0;
    // The copy covers width * height * 4 bytes, the size of an RGBA decode, and the buffer is then
    // released with WebPFree because libwebp allocated it.
    decoded.rgba.assign(pixels, pixels + static_cast<std::size_t>(decoded.width) * decoded.height * 4);
    WebPFree(pixels);
    return decoded;
}

// Largest and mean absolute difference over the channels compared.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Only positions present in both vectors are compared, and a byte counts only when its index
// within the pixel is below channels, so channels = 3 ignores alpha; with nothing compared the
// mean stays 0.
Difference difference(const Bytes& a, const Bytes& b, int channels) {
    Difference d;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (static_cast<int>(i % 4) >= channels) continue;
        const int delta = std::abs(int{a[i]} - int{b[i]});
        d.largest = std::max(d.largest, delta);
        d.mean += delta;
        ++count;
    }
    if (count > 0) d.mean /= static_cast<double>(count);
    return d;
}

// The ICCP chunk of a WebP file, if it has one.
std::optional<Bytes> iccChunk(const std::string& file) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
    // With copy_data 0 the mux reads file's bytes in place; the unique_ptr deletes the mux on
    // every return path, which is why the chunk is copied into Bytes before returning.
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&data, 0), WebPMuxDelete);
    if (!mux) return std::nullopt;
    WebPData chunk;
    if (WebPMuxGetChunk(mux.get(), "ICCP", &chunk) != WEBP_MUX_OK) return std::nullopt;
    return Bytes(chunk.bytes, chunk.bytes + chunk.size);
}

std::string chunkAt(const std::string& file, std::size_t offset) {
    // Offset 12 is where the first chunk's code sits after the 12-byte RIFF/WEBP header; a file
    // too short gives an empty string, which matches no expected code.
    return file.size() >= offset + 4 ? file.substr(offset, 4) : std::string();
}

struct ConfigCase {
    std::string name;
    ImageCharacteristics characteristics;
    double quality;
    bool bufferHasAlpha;
    // Expected fields.
    int lossless;
    float codecQuality;
    int method;
    int nearLossless;
    WebPPreset preset;
};

// The planner's output for real content classes, turned into the fields
// libwebp receives. The preset is told apart by the fields it sets.
TEST(WebPEncoder, ConfigurationFollowsPlanAndContentClass) {
    // Screenshots at 90 go lossless with near_lossless 60, while a mostly flat screenshot at 98
    // keeps near_lossless 100; larger images lower method to 5 or 4, and for lossless also the
    // quality field.
    const std::vector<ConfigCase> cases = {
        {"small photo at 80", characteristicsOf(ContentClass::photo, 800, 600, false), 80, false, 0, 80, 6, 100,
         WEBP_PRESET_PHOTO},
        {"photo above 12 megapixels", characteristicsOf(ContentClass::photo, 4500, 3000, false), 80, false, 0,
         80, 4, 100, WEBP_PRESET_PHOTO},
        {"small photo with alpha", characteristicsOf(ContentClass::photo, 800, 600, true), 80, true, 0, 80, 4,
         100, WEBP_PRESET_PHOTO},
        {"medium noisy photo", characteristicsOf(ContentClass::noisyPhoto, 2000, 1500, false), 80, false, 0, 76,
         5, 100, WEBP_PRESET_PHOTO},
        {"illustration at 70", characteristicsOf(ContentClass::illustration, 800, 600, false), 70, false, 0, 70,
         6, 100, WEBP_PRESET_DRAWING},
        {"small screenshot at 90", characteristicsOf(ContentClass::screenshot, 1280, 800, false), 90, false, 1,
         80, 6, 60, WEBP_PRESET_TEXT},
        {"medium screenshot at 90", characteristicsOf(ContentClass::screenshot, 2560, 1600, false), 90, false,
         1, 70, 5, 60, WEBP_PRESET_TEXT},
        {"flat screenshot at 98", characteristicsOf(ContentClass::screenshot, 1280, 800, false, 0.8), 98, false,
         1, 80, 6, 100, WEBP_PRESET_TEXT},
        {"opaque graphic", characteristicsOf(ContentClass::graphic, 256, 256, false), 75, false, 1, 80, 6, 100,
         WEBP_PRESET_TEXT},
        {"graphic with alpha", characteristicsOf(ContentClass::graphic, 256, 256, true), 75, true, 1, 80, 6, 100,
         WEBP_PRESET_ICON},
        {"large graphic", characteristicsOf(ContentClass::graphic, 5000, 3000, false), 75, false, 1, 50, 4, 100,
         WEBP_PRESET_TEXT},
    };
    // The buffer's size does not enter the configuration: the plan and the
    // characteristics carry it.
    const RGBABuffer opaque = photoBuffer(16, 16, false);
    const RGBABuffer withAlpha = photoBuffer(16, 16, true);
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodingPlan plan = EncodingStrategy::plan(c.characteristics, ImageFormat::webp, c.quality);
        const WebPConfig config =
            WebPEncoder::makeConfig(c.bufferHasAlpha ? withAlpha : opaque, plan, c.characteristics);
        WebPConfig preset;
        // The preset is built at quality 75 only to read its tuning fields; quality is checked
        // against the table, so the 75 does not matter.
        ASSERT_TRUE(WebPConfigPreset(&preset, c.preset, 75));

        EXPECT_EQ(config.lossless, c.lossless);
        EXPECT_FLOAT_EQ(config.quality, c.codecQuality);
        EXPECT_EQ(config.method, c.method);
        EXPECT_EQ(config.near_lossless, c.nearLossless);
        // Lossless configurations keep the preset's alpha_quality; lossy ones must raise it to
        // 100.
        EXPECT_EQ(config.alpha_quality, c.lossless ? preset.alpha_quality : 100);
        EXPECT_EQ(config.exact, 0);
        EXPECT_EQ(config.sns_strength, preset.sns_strength);
        EXPECT_EQ(config.filter_strength, preset.filter_strength);
        EXPECT_EQ(config.filter_sharpness, preset.filter_sharpness);
        EXPECT_EQ(config.segments, preset.segments);
        EXPECT_EQ(config.preprocessing, preset.preprocessing);
        EXPECT_TRUE(WebPValidateConfig(&config));
    }
}

struct RoundTripCase {
    std::string name;
    RGBABuffer rgba;
    ContentClass contentClass;
    double quality;
    int largestDifference;  // over all four channels
    double meanDifference;
};

// Each coding mode decodes with libwebp's decoder to the source size, with
// alpha only when the buffer has it, and as close as the mode promises.
TEST(WebPEncoder, OutputsDecodeCloseToTheSource) {
    // Lossless graphics must come back byte for byte, near-lossless may differ by up to 8 per
    // channel, and lossy by up to 40 with a mean of at most 3.
    const std::vector<RoundTripCase> cases = {
        {"lossy photo", photoBuffer(96, 64, false), ContentClass::photo, 80, 40, 3.0},
        {"lossy photo with alpha", photoBuffer(96, 64, true), ContentClass::photo, 80, 40, 3.0},
        {"near-lossless screenshot", photoBuffer(96, 64, false), ContentClass::screenshot, 90, 8, 2.0},
        {"lossless graphic", graphicBuffer(96, 64, false), ContentClass::graphic, 75, 0, 0},
        {"lossless graphic with alpha", graphicBuffer(96, 64, true), ContentClass::graphic, 75, 0, 0},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCharacteristics characteristics =
            characteristicsOf(c.contentClass, c.rgba.width, c.rgba.height, c.rgba.hasAlpha);
        const EncodingPlan plan = EncodingStrategy::plan(characteristics, ImageFormat::webp, c.quality);
        const std::string file = WebPEncoder::encode(c.rgba, plan, characteristics);

        const auto decoded = decodeWebP(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.rgba.width);
        EXPECT_EQ(decoded->height, c.rgba.height);
        // The decoder reports alpha only when the encoder wrote it, so an opaque source must not
        // gain an alpha channel.
        EXPECT_EQ(decoded->hasAlpha, c.rgba.hasAlpha);
        const Difference d = difference(decoded->rgba, c.rgba.pixels, 4);
        EXPECT_LE(d.largest, c.largestDifference);
        EXPECT_LE(d.mean, c.meanDifference);
        // sRGB needs no profile, so the file stays a simple one unless lossy
        // alpha needs its own chunk.
        const bool lossy = plan.mode.kind == EncodingPlan::Mode::Kind::lossy;
        // Lossless output starts with VP8L; lossy output is a simple VP8 file unless alpha forces
        // the extended VP8X layout.
        EXPECT_EQ(chunkAt(file, 12), !lossy ? "VP8L" : c.rgba.hasAlpha ? "VP8X" : "VP8 ");
        EXPECT_FALSE(iccChunk(file));
    }
}

// An opaque buffer is imported as RGBX: whatever its fourth bytes hold, the
// file has no alpha and the colours survive.
TEST(WebPEncoder, OpaqueBufferIgnoresItsAlphaBytes) {
    RGBABuffer rgba = graphicBuffer(32, 32, false);
    // Index 3 and every fourth byte after it is a pixel's alpha; zeroing them all would make the
    // image fully transparent if the encoder read them.
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = 0;
    const auto characteristics = characteristicsOf(ContentClass::graphic, 32, 32, false);
    const std::string file =
        WebPEncoder::encode(rgba, EncodingStrategy::plan(characteristics, ImageFormat::webp, 75), characteristics);
    const auto decoded = decodeWebP(file);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->hasAlpha);
    // Only the three colour channels are compared, since the zeroed alpha bytes are meant to be
    // dropped.
    EXPECT_EQ(difference(decoded->rgba, rgba.pixels, 3).largest, 0);
}

TEST(WebPEncoder, WideGamutSourceCarriesItsProfileInAnExtendedFile) {
    // Covers a named Display P3 space with no profile bytes and an unnamed space carrying its own
    // profile bytes.
    const std::vector<std::pair<std::string, ColorSpace>> spaces = {
        {"Display P3 by name", ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true}},
        {"own wide-gamut profile", ColorSpace{std::nullopt, test::wideGamutProfile(64), true}},
    };
    for (const auto& [name, space] : spaces) {
        SCOPED_TRACE(name);
        RGBABuffer rgba = photoBuffer(48, 32, false);
        rgba.colorSpace = space;
        // The buffer carries the profile embeddableICC gives for the space, and the ICCP chunk
        // must hold exactly those bytes.
        rgba.iccProfile = ColorProfile::embeddableICC(space);
        const auto characteristics = characteristicsOf(ContentClass::photo, 48, 32, false);
        const std::string file = WebPEncoder::encode(
            rgba, EncodingStrategy::plan(characteristics, ImageFormat::webp, 80), characteristics);
        // An ICC chunk needs the extended VP8X layout, even for this opaque lossy photo.
        EXPECT_EQ(chunkAt(file, 12), "VP8X");
        EXPECT_EQ(iccChunk(file), ColorProfile::embeddableICC(space));
        const auto decoded = decodeWebP(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 48);
    }
}

TEST(WebPEncoder, FailuresAreEncodingFailedWebP) {
    // Any ImageProcessingError must be encodingFailed for WebP; no throw is a failure, and any
    // other exception escapes and fails the test.
    const auto expectWebPFailure = [](const auto& call, const std::string& name) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const ImageProcessingError& error) {
            EXPECT_EQ(error.kind(), ImageProcessingError::Kind::encodingFailed);
            EXPECT_EQ(error.formatName(), "WebP");
        }
    };
    WebPConfig config;
    ASSERT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_PHOTO, 75));

    RGBABuffer empty;
    expectWebPFailure([&] { WebPEncoder::encodePicture(empty, config); }, "no pixels");
    RGBABuffer tooWide;
    tooWide.width = WEBP_MAX_DIMENSION + 1;
    tooWide.height = 1;
    // The pixel vector matches the width exactly, so only the dimension limit is broken.
    tooWide.pixels.resize(static_cast<std::size_t>(tooWide.width) * 4);
    expectWebPFailure([&] { WebPEncoder::encodePicture(tooWide, config); }, "wider than WebP allows");
    RGBABuffer shortBuffer = photoBuffer(8, 8, false);
    // An 8 x 8 buffer needs 256 bytes; keeping 10 leaves the dimensions valid but the data short.
    shortBuffer.pixels.resize(10);
    expectWebPFailure([&] { WebPEncoder::encodePicture(shortBuffer, config); }, "fewer bytes than pixels");

    expectWebPFailure([] { WebPEncoder::attach(ColorProfile::displayP3Profile(), "not a WebP bitstream"); },
                      "attaching to something that is not WebP");
}

// Through the whole pipeline: a PNG screenshot at 90 becomes a near-lossless
// WebP that still decodes; the ICC survives from a tagged PNG.
TEST(WebPEncoder, PipelineWritesAWebPWithTheSourceProfile) {
    test::PngFixture fixture;
    fixture.width = 64;
    fixture.height = 48;
    fixture.colorType = test::kPngRGB;
    // Samples are 16-bit values kept below 256, computed per channel from the position; the colour
    // type is RGB, so the source is opaque.
    fixture.samples = test::samples16(64, 48, 3, [](int x, int y, int c) {
        return static_cast<std::uint16_t>((x * 4 + y * 5 + c * 60) % 256);
    });
    fixture.icc = test::wideGamutProfile(64);
    // Only format and quality are given: ImageCompressor decodes the PNG, plans and encodes, and
    // the test checks that the PNG's profile reached the ICCP chunk.
    const std::string file = ImageCompressor::encode(test::makePng(fixture), ImageFormat::webp, 90);
    EXPECT_EQ(iccChunk(file), fixture.icc);
    const auto decoded = decodeWebP(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 48);
}

}  // namespace
}  // namespace tessvane

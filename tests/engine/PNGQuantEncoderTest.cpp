/*
 * Tests PNGQuantEncoder's quantiser, its palette encoder and its lossless encoder by taking the
 * emitted PNG bytes apart directly. The helpers split files into chunks, read the IHDR colour
 * type, inflate IDAT to recover each row's filter byte, and compare pixels after
 * test::decodePngRGBA. Synthetic images come from fixed-seed linear congruential generators, so
 * each run sees the same bytes: photoLike gives gradients with noise, and bandedImage has four
 * bands built so rows favour different filters. planWithTier builds the EncodingPlan each encode
 * call needs.
 */
#include "engine/color/ColorProfile.h"
#include "engine/ImageProcessingError.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/owners/ImageQuantOwners.h"
#include "engine/SourceFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and IHDR fields.
std::uint32_t readUInt32BE(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(bytes[at]) << 24 | static_cast<std::uint8_t>(bytes[at + 1]) << 16 |
        static_cast<std::uint8_t>(bytes[at + 2]) << 8 | static_cast<std::uint8_t>(bytes[at + 3]));
}

struct Chunk {
    std::string type;
    std::string data;
};

// Skips the 8-byte signature; each chunk then takes 4 length bytes, 4 type bytes, the data and a
// 4-byte CRC, hence the step of 12 + length. CRCs are not checked here.
std::vector<Chunk> readChunks(const std::string& png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = readUInt32BE(png, at);
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::vector<std::string> chunkTypes(const std::string& png) {
    std::vector<std::string> types;
    for (const Chunk& chunk : readChunks(png)) types.push_back(chunk.type);
    return types;
}

// Byte 9 of the IHDR data is the colour type, after 4 width, 4 height and 1 bit-depth byte; it
// relies on IHDR being the first chunk.
int colorType(const std::string& png) {
    return static_cast<std::uint8_t>(readChunks(png).at(0).data.at(9));
}

// The filter-type byte of every row, read back from the inflated IDAT.
Bytes rowFilters(const std::string& png, std::size_t rowBytes, std::size_t height) {
    // All IDAT chunks are joined first because a zlib stream may be split across them.
    std::string compressed;
    for (const Chunk& chunk : readChunks(png)) {
        if (chunk.type == "IDAT") compressed += chunk.data;
    }
    // Each raw row is one filter byte followed by rowBytes pixel bytes, e.g. 173 RGB pixels give 1
    // + 519 = 520 bytes per row.
    std::string raw((rowBytes + 1) * height, '\0');
    uLongf rawLength = raw.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength,
                         reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
              Z_OK);
    // An equal length shows the stream held exactly height rows, no fewer.
    EXPECT_EQ(rawLength, raw.size());
    Bytes filters(height);
    for (std::size_t y = 0; y < height; ++y) filters[y] = static_cast<std::uint8_t>(raw[y * (rowBytes + 1)]);
    return filters;
}

Bytes decodeRGBAWithLibpng(const std::string& png) { return test::decodePngRGBA(png).rgba; }

RGBABuffer makeBuffer(int width, int height, bool hasAlpha) {
    // The generator returns 255 for every call, so the buffer starts fully white and opaque before
    // callers overwrite it.
    return test::makeRGBABuffer(width, height, hasAlpha, [](int, int, int) { return std::uint8_t{255}; });
}

// Smooth gradients with a little deterministic noise, like a photograph:
// rows then favour different filters.
RGBABuffer photoLike(int width, int height, bool hasAlpha) {
    RGBABuffer buffer = makeBuffer(width, height, hasAlpha);
    // Fixed seed, so every run yields the same image and the same filter choices.
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top three bits of the state give noise from 0 to 7.
            const int noise = static_cast<int>(state >> 29);
            std::uint8_t* p = &buffer.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Red can wrap near the right edge: at x = 119 of 120, 252 plus noise 7 gives 259,
            // stored as 3.
            p[0] = static_cast<std::uint8_t>(x * 255 / width + noise);
            p[1] = static_cast<std::uint8_t>(y * 200 / height + (x / 7) % 3);
            p[2] = static_cast<std::uint8_t>(((x + y) * 3) % 256);
            p[3] = hasAlpha ? static_cast<std::uint8_t>(255 - (x + y) % 64) : 255;
        }
    }
    return buffer;
}

// Bands of different structure (near-zero noise, columns repeated down, a
// linear ramp, rows of random steps) so that rows pick all five filters.
RGBABuffer bandedImage(int width, int height, bool hasAlpha) {
    RGBABuffer buffer = makeBuffer(width, height, hasAlpha);
    std::uint32_t state = 99;
    // Returns the state's top eight bits, a value from 0 to 255.
    const auto next = [&state] { return state = state * 1664525u + 1013904223u, state >> 24; };
    std::vector<std::uint8_t> columns(static_cast<std::size_t>(width) * 4);
    for (std::uint8_t& value : columns) value = static_cast<std::uint8_t>(next());
    for (int y = 0; y < height; ++y) {
        // With height 60, rows 0–14 are band 0, 15–29 band 1, 30–44 band 2 and 45–59 band 3.
        const int band = y * 4 / height;
        std::uint8_t step = 0;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &buffer.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // The step grows by 0–4 once per pixel, so neighbouring pixels in band 3 differ by
            // small random amounts.
            if (band == 3) step = static_cast<std::uint8_t>(step + next() % 5);
            for (int k = 0; k < 4; ++k) {
                switch (band) {
                    case 0:
                        p[k] = static_cast<std::uint8_t>(next() % 2);
                        break;
                    case 1:
                        // Every band-1 row repeats the same per-column values, so the difference
                        // from the row above is zero there.
                        p[k] = columns[static_cast<std::size_t>(x) * 4 + k];
                        break;
                    case 2:
                        p[k] = static_cast<std::uint8_t>(x * (k + 1) + y * 3);
                        break;
                    default:
                        p[k] = static_cast<std::uint8_t>(step + k * 40);
                        break;
                }
            }
            // Opaque buffers carry alpha 255, which is what the RGBA decode of an RGB file yields,
            // so the exact round trip compares equal.
            if (!hasAlpha) p[3] = 255;
        }
    }
    return buffer;
}

// Dithering is fixed at full strength; only tier and quality vary between tests.
EncodingPlan planWithTier(std::uint8_t effortTier, double quality = 80) {
    EncodingPlan plan;
    plan.effortTier = effortTier;
    plan.quality = quality;
    plan.dithering = 1.0f;
    return plan;
}

// The attribute's range sets how much quality loss quantisation may accept; a failed setter fails
// the test but the attribute is still returned.
liq::AttrPtr makeAttr(int minimumQuality, int maximumQuality) {
    liq::AttrPtr attr(liq_attr_create());
    EXPECT_EQ(liq_set_quality(attr.get(), minimumQuality, maximumQuality), LIQ_OK);
    return attr;
}

// ---- Quantisation ----

TEST(PNGQuantEncoderQuantize, YieldsOneValidIndexPerPixel) {
    // Odd sizes give 5917 pixels, so the index count check catches any padding or row-length
    // mistake.
    const RGBABuffer photo = photoLike(97, 61, true);
    const liq::AttrPtr attr = makeAttr(0, 80);
    const QuantizedImage result =
        PNGQuantEncoder::quantize(attr.get(), photo.pixels.data(), photo.width, photo.height, 1.0f);
    ASSERT_FALSE(result.palette.empty());
    EXPECT_LE(result.palette.size(), 256u);
    ASSERT_EQ(result.indices.size(), 97u * 61u);
    // Every index must address an existing palette entry, not just stay below 256.
    for (const std::uint8_t index : result.indices) ASSERT_LT(index, result.palette.size());
}

TEST(PNGQuantEncoderQuantize, FailsWithEncodingFailedWhenQualityUnreachable) {
    // Noise cannot reach quality 100 with 256 colours, so the quantiser refuses.
    RGBABuffer noise = makeBuffer(64, 64, false);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Alpha bytes keep their 255 from makeBuffer, so only the colour channels are noise.
        if (i % 4 != 3) noise.pixels[i] = static_cast<std::uint8_t>(state >> 16);
    }
    // Minimum and maximum are both 100, so any loss at all is rejected.
    const liq::AttrPtr attr = makeAttr(100, 100);
    try {
        PNGQuantEncoder::quantize(attr.get(), noise.pixels.data(), 64, 64, 1.0f);
        FAIL() << "expected encodingFailed";
    } catch (const ImageProcessingError& error) {
        EXPECT_EQ(error.kind(), ImageProcessingError::Kind::encodingFailed);
        EXPECT_EQ(error.formatName(), "PNG");
    }
}

// ---- Palette path ----

TEST(PNGQuantEncoderPalette, FewColourImageDecodesToItsOwnPixels) {
    // With fewer colours than palette entries nothing needs approximating, so
    // the file must decode to the source exactly, translucent pixels included.
    const std::uint8_t colours[][4] = {
        {255, 0, 0, 255}, {0, 128, 0, 255}, {10, 20, 200, 255}, {250, 250, 250, 255}, {60, 70, 80, 128}};
    RGBABuffer buffer = makeBuffer(40, 30, true);
    for (std::size_t i = 0; i < 40 * 30; ++i) {
        // Mixes a seven-pixel run with a column term so all five colours appear in short,
        // irregular runs.
        const std::uint8_t* colour = colours[(i / 7 + i % 40 / 9) % 5];
        std::copy(colour, colour + 4, &buffer.pixels[i * 4]);
    }
    const std::string png = PNGQuantEncoder::encodePalette(buffer, planWithTier(2, 90));
    // tRNS is expected because the fifth colour has alpha 128.
    EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // Colour type 3 is indexed colour.
    EXPECT_EQ(colorType(png), 3);
    EXPECT_EQ(decodeRGBAWithLibpng(png), buffer.pixels);
}

TEST(PNGQuantEncoderPalette, PhotoAtEveryTierStaysCloseToSource) {
    const RGBABuffer photo = photoLike(120, 80, false);
    for (const std::uint8_t tier : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(tier));
        const Bytes decoded =
            decodeRGBAWithLibpng(PNGQuantEncoder::encodePalette(photo, planWithTier(tier, 75)));
        ASSERT_EQ(decoded.size(), photo.pixels.size());
        double squaredError = 0;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            const double d = static_cast<double>(decoded[i]) - photo.pixels[i];
            squaredError += d * d;
        }
        // The mean squared error per byte must stay below 50, about 7 levels RMS per channel.
        EXPECT_LT(squaredError / static_cast<double>(decoded.size()), 50.0);
    }
}

// ---- Lossless path ----

TEST(PNGQuantEncoderLossless, RoundTripsExactlyWithColourTypeFromAlpha) {
    struct Case {
        bool hasAlpha;
        int expectedColorType;
    };
    // Colour type 2 is truecolour RGB, 6 truecolour with alpha.
    for (const Case c : {Case{false, 2}, Case{true, 6}}) {
        SCOPED_TRACE(c.hasAlpha);
        const RGBABuffer image = bandedImage(173, 60, c.hasAlpha);
        const std::string png = PNGQuantEncoder::encodeLossless(image, planWithTier(2));
        EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(colorType(png), c.expectedColorType);
        EXPECT_EQ(decodeRGBAWithLibpng(png), image.pixels);
        // The round trip only proves the filters if they were all chosen.
        const Bytes filters = rowFilters(png, 173u * (c.hasAlpha ? 4 : 3), 60);
        EXPECT_EQ(std::set<std::uint8_t>(filters.begin(), filters.end()),
                  (std::set<std::uint8_t>{0, 1, 2, 3, 4}));
    }
}

TEST(PNGQuantEncoderLossless, OnePixelWithAlpha254SelectsRGBA) {
    RGBABuffer buffer = makeBuffer(5, 4, false);
    // A buffer flagged opaque encodes as RGB even though its alpha bytes are all 255.
    EXPECT_EQ(colorType(PNGQuantEncoder::encodeLossless(buffer, planWithTier(2))), 2);
    // Byte 31 is the alpha of pixel 7, at (2, 1) in a 5-wide image; the flag is set too, since an
    // opaque buffer's alpha bytes are dropped, as the next test shows.
    buffer.pixels[4 * 7 + 3] = 254;
    buffer.hasAlpha = true;
    const std::string png = PNGQuantEncoder::encodeLossless(buffer, planWithTier(2));
    EXPECT_EQ(colorType(png), 6);
    EXPECT_EQ(decodeRGBAWithLibpng(png), buffer.pixels);
}

TEST(PNGQuantEncoderLossless, OpaqueBufferDropsStrayAlphaBytes) {
    RGBABuffer buffer = photoLike(9, 4, false);
    // Every alpha byte is set to 7 while the buffer stays flagged opaque.
    for (std::size_t i = 3; i < buffer.pixels.size(); i += 4) buffer.pixels[i] = 7;
    const Bytes decoded = decodeRGBAWithLibpng(PNGQuantEncoder::encodeLossless(buffer, planWithTier(2)));
    ASSERT_EQ(decoded.size(), buffer.pixels.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // Alpha must come back as 255 and the colour bytes unchanged.
        ASSERT_EQ(decoded[i], i % 4 == 3 ? 255 : buffer.pixels[i]) << "byte " << i;
    }
}

TEST(PNGQuantEncoderLossless, UniformImageKeepsEarliestOfTiedFilters) {
    // First row: sub ties with paeth, and sub comes first. Later rows: up costs
    // nothing, like paeth. All black: every filter costs nothing, so none stays.
    struct Case {
        std::uint8_t value;
        std::uint8_t firstRow;
        std::uint8_t laterRows;
    };
    for (const Case c : {Case{137, 1, 2}, Case{0, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.value));
        RGBABuffer buffer = makeBuffer(50, 6, false);
        for (std::size_t i = 0; i < buffer.pixels.size(); ++i) {
            if (i % 4 != 3) buffer.pixels[i] = c.value;
        }
        for (const std::uint8_t tier : {1, 2}) {
            // 150 is 50 pixels × 3 bytes, since these buffers are opaque and encode as RGB.
            const Bytes filters =
                rowFilters(PNGQuantEncoder::encodeLossless(buffer, planWithTier(tier)), 150, 6);
            EXPECT_EQ(filters,
                      (Bytes{c.firstRow, c.laterRows, c.laterRows, c.laterRows, c.laterRows, c.laterRows}));
        }
    }
}

// 4000 × 3500 is 14,000,000 pixels, over twelve megapixels; each RGB row is 12000 bytes and filter
// 4 is paeth.
TEST(PNGQuantEncoderLossless, AboveTwelveMegapixelsEveryRowIsPaeth) {
    // 4000 × 3500 plans at tier 0; uniform content keeps the test cheap, and
    // would pick sub/up if five filters were still tried.
    RGBABuffer buffer = makeBuffer(4000, 3500, false);
    for (std::size_t i = 0; i < buffer.pixels.size(); ++i) {
        if (i % 4 != 3) buffer.pixels[i] = 90;
    }
    const std::string png = PNGQuantEncoder::encodeLossless(buffer, planWithTier(0));
    EXPECT_EQ(rowFilters(png, 12000, 3500), Bytes(3500, 4));
}

// ---- Both encoders ----

TEST(PNGQuantEncoderProfile, NonSRGBBufferCarriesItsProfileBeforeThePixels) {
    RGBABuffer buffer = photoLike(32, 16, false);
    // The colour space is marked non-sRGB and given the Display P3 profile bytes, which the files
    // must then embed.
    buffer.colorSpace = ColorSpace{std::string(ColorSpace::kDisplayP3Name), {}, true};
    buffer.iccProfile = ColorProfile::displayP3Profile();
    const std::vector<std::uint8_t> profile = ColorProfile::displayP3Profile();
    ASSERT_FALSE(profile.empty());

    const struct {
        const char* name;
        std::function<std::string()> encode;
        std::vector<std::string> chunks;
    } cases[] = {
        {"palette",
         [&] { return PNGQuantEncoder::encodePalette(buffer, planWithTier(2)); },
         {"IHDR", "iCCP", "PLTE", "IDAT", "IEND"}},
        {"lossless",
         [&] { return PNGQuantEncoder::encodeLossless(buffer, planWithTier(2)); },
         {"IHDR", "iCCP", "IDAT", "IEND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = c.encode();
        EXPECT_EQ(chunkTypes(png), c.chunks);
        // Index 1 relies on iCCP coming straight after IHDR, which the chunk-order check above
        // asserts.
        const std::string iccp = readChunks(png).at(1).data;
        // The 13-byte prefix is the 11-byte profile name, its NUL and a compression-method byte;
        // the zlib stream follows.
        ASSERT_GT(iccp.size(), 13u);
        // One spare byte leaves room to show a longer inflated profile, which then fails the
        // comparison instead of being cut to size.
        std::vector<std::uint8_t> inflated(profile.size() + 1);
        uLongf length = inflated.size();
        ASSERT_EQ(uncompress(inflated.data(), &length, reinterpret_cast<const Bytef*>(iccp.data() + 13),
                             iccp.size() - 13),
                  Z_OK);
        inflated.resize(length);
        EXPECT_EQ(inflated, profile);
    }
}

}  // namespace
}  // namespace tessvane

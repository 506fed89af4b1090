/*
 * Tests the image decoder by building each source in memory: format sniffing from leading bytes,
 * EXIF orientation applied so decoded, inspected and previewed images come out upright,
 * area-averaged thumbnails and previews, and failures reported as decodingFailed. The orientation
 * tests share the kOrientations table and a 3 by 2 upright image of distinct samples;
 * storedSamples lays that image out as it would be stored under each orientation, so the expected
 * result is always the same upright pixels. The ftyp helper makes minimal HEIF-family headers for
 * the sniffing and detection cases.
 */
#include "engine/decode/ImageDecoder.h"

#include "SourceFixtures.h"
#include "engine/color/ColorProfile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tessvane {
namespace {

using namespace std::string_literals;
using test::JpegFixture;
using test::PngFixture;

// One opaque 8-bit RGBA pixel.
std::string tinyPng() {
    PngFixture f;
    f.samples = {1, 2, 3, 255};
    return test::makePng(f);
}

// Builds an ftyp box (size, "ftyp", major brand, four zero bytes of minor version, compatible
// brands) followed by an empty 8-byte meta box; ftyp("avif", {"mif1", "miaf"}) gives a body of 16
// bytes and a size of 24.
std::string ftyp(const std::string& major, const std::vector<std::string>& compatible) {
    std::string body = major + "\0\0\0\0"s;
    for (const std::string& brand : compatible) body += brand;
    // The size is written only into the last of the four big-endian length bytes, so the box must
    // stay small enough for one byte.
    const auto size = static_cast<char>(8 + body.size());
    return "\0\0\0"s + size + "ftyp" + body + "\0\0\0\x08meta"s;
}

TEST(ImageDecoderTest, SniffsTheSixFormatsByContentOnly) {
    const std::string png = tinyPng();
    // Both a bare JPEG XL codestream and its "JXL " container count as jxl; a mif1 major brand is
    // decided by its compatible brands (avif gives avif, heix gives heic, msf1 alone is refused);
    // in the 64-bit case a size field of 1 is followed by a largesize of 24.
    const std::vector<std::pair<std::string, std::optional<ImageFormat>>> cases = {
        {png, ImageFormat::png},
        {"\xff\xd8\xff\xe0\0\x10JFIF"s, ImageFormat::jpeg},
        {"RIFF\x24\0\0\0WEBPVP8 "s, ImageFormat::webp},
        {"\xff\x0a\xfa\x7f"s, ImageFormat::jxl},
        {"\0\0\0\x0cJXL \r\n\x87\n\0\0\0\x14" "ftypjxl "s, ImageFormat::jxl},
        {ftyp("avif", {"mif1", "miaf"}), ImageFormat::avif},
        {ftyp("avis", {"msf1"}), ImageFormat::avif},
        {ftyp("mif1", {"mif1", "miaf", "avif"}), ImageFormat::avif},
        {ftyp("heic", {"mif1", "heic"}), ImageFormat::heic},
        {ftyp("mif1", {"mif1", "heix"}), ImageFormat::heic},
        {ftyp("hevc", {"msf1"}), ImageFormat::heic},
        {"\0\0\0\x01"s + "ftyp" + "\0\0\0\0\0\0\0\x18"s + "heic" + "\0\0\0\0"s, ImageFormat::heic},  // 64-bit size
        // Refused: generic HEIF, damaged boxes and other formats.
        {ftyp("mif1", {"mif1", "msf1"}), std::nullopt},
        {ftyp("msf1", {}), std::nullopt},
        {"\0\0\0\x0c" "ftypheic"s, std::nullopt},  // box too small to hold a brand and version
        {"II*\0\x08\0\0\0"s, std::nullopt},
        {"MM\0*\0\0\0\x08"s, std::nullopt},
        {"GIF89a\x01\0\x01\0"s, std::nullopt},
        {"BM\x3a\0\0\0\0\0\0\0"s, std::nullopt},
        {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
        {png.substr(0, 7), std::nullopt},
        {"\xff\xd8"s, std::nullopt},
        {"", std::nullopt},
        {"\x13\x57\x9b\xdf\x02\x46\x8a\xce\x11\x22\x33\x44\x55\x66\x77\x88"s, std::nullopt},
    };
    // The index is printed because the byte strings are not readable in a failure message.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ImageDecoder::sniffFormat(cases[i].first), cases[i].second) << "case " << i;
    }
}

// Where the first stored row and the first stored column appear when the
// image is shown upright: the definition of the EXIF orientation values.
enum class Side { top, bottom, left, right };
// Pairs an EXIF orientation value with the sides where the stored row 0 and column 0 appear once
// the image is shown upright.
struct OrientationCase {
    int orientation;
    Side row0;
    Side column0;
};
constexpr OrientationCase kOrientations[] = {
    {1, Side::top, Side::left},     {2, Side::top, Side::right},  {3, Side::bottom, Side::right},
    {4, Side::bottom, Side::left},  {5, Side::left, Side::top},   {6, Side::right, Side::top},
    {7, Side::right, Side::bottom}, {8, Side::left, Side::bottom},
};

// The upright image is not square, so a missed or extra transposition shows in the width and
// height alone.
constexpr int kUprightWidth = 3;
constexpr int kUprightHeight = 2;

// Every pixel of the upright test image is different, so any misplaced
// pixel shows.
std::uint16_t uprightSample(int x, int y, int c) { return static_cast<std::uint16_t>(1 + 40 * (y * 3 + x) + c); }

// The stored samples that show as the upright image under this orientation.
std::vector<std::uint16_t> storedSamples(const OrientationCase& o, int channels, int& width, int& height) {
    // Orientations 5 to 8 have row 0 on a side, so the stored image is transposed: 2 wide and 3
    // high for the 3 by 2 upright image.
    const bool transposed = o.row0 == Side::left || o.row0 == Side::right;
    width = transposed ? kUprightHeight : kUprightWidth;
    height = transposed ? kUprightWidth : kUprightHeight;
    return test::samples16(width, height, channels, [&](int x, int y, int c) {
        int ux = 0;
        int uy = 0;
        if (!transposed) {
            // Orientation 3 (row 0 at the bottom, column 0 on the right) maps stored (0,0) to
            // upright (2,1).
            uy = o.row0 == Side::top ? y : kUprightHeight - 1 - y;
            ux = o.column0 == Side::left ? x : kUprightWidth - 1 - x;
        } else {
            // Stored rows become upright columns: under orientation 6 (row 0 right, column 0 top)
            // stored (x,y) shows at upright (2 - y, x), so stored (0,0) lands at (2,0).
            ux = o.row0 == Side::left ? y : kUprightWidth - 1 - y;
            uy = o.column0 == Side::top ? x : kUprightHeight - 1 - x;
        }
        return uprightSample(ux, uy, c);
    });
}

// The expected decode is 8-bit RGBA with opaque alpha; the largest sample, 1 + 40 * 5 + 2 = 203,
// still fits in a byte.
std::vector<std::uint8_t> uprightRGBA8() {
    return test::samples8(kUprightWidth, kUprightHeight, 4, [](int x, int y, int c) {
        return static_cast<std::uint8_t>(c == 3 ? 255 : uprightSample(x, y, c));
    });
}

TEST(ImageDecoderTest, EveryOrientationDecodesUpright) {
    for (const OrientationCase& o : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.orientation));
        PngFixture f;
        f.colorType = test::kPngRGB;
        f.samples = storedSamples(o, 3, f.width, f.height);
        // The helper's second argument alternates between even and odd orientations, so both of
        // its settings are exercised.
        f.exif = test::exifWithOrientation(o.orientation, o.orientation % 2 == 0);
        const std::string bytes = test::makePng(f);

        const DecodedSource source = ImageDecoder::decodeCGImageSource(bytes);
        EXPECT_EQ(source.format, ImageFormat::png);
        EXPECT_EQ(source.image.width, kUprightWidth);
        EXPECT_EQ(source.image.height, kUprightHeight);
        EXPECT_EQ(source.image.pixels8, uprightRGBA8());

        // 1234 is only the file size reported back; a 3 by 2 image is below the thumbnail limit,
        // so the thumbnail must equal the whole upright image.
        const LightDecodedImage light = ImageDecoder::inspect(bytes, 1234);
        EXPECT_EQ(light.pixelWidth, kUprightWidth);
        EXPECT_EQ(light.pixelHeight, kUprightHeight);
        EXPECT_EQ(light.thumbnail.pixels8, uprightRGBA8());
    }
}

// Orientation must move 16-bit premultiplied samples with alpha as they are and carry the colour
// space over, filling only pixels16.
TEST(ImageDecoderTest, ApplyOrientationKeepsDepthAlphaAndColourSpace) {
    const ColorSpace p3{std::nullopt, ColorProfile::displayP3Profile(), true};
    const std::vector<std::uint16_t> upright = test::samples16(kUprightWidth, kUprightHeight, 4, uprightSample);
    for (const OrientationCase& o : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.orientation));
        Image stored;
        stored.bitsPerComponent = 16;
        stored.hasAlphaChannel = true;
        stored.premultiplied = true;
        stored.colorSpace = p3;
        stored.pixels16 = storedSamples(o, 4, stored.width, stored.height);

        const std::optional<Image> result = ImageDecoder::applyOrientation(o.orientation, stored);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width, kUprightWidth);
        EXPECT_EQ(result->height, kUprightHeight);
        EXPECT_EQ(result->bitsPerComponent, 16);
        EXPECT_TRUE(result->hasAlphaChannel);
        EXPECT_TRUE(result->premultiplied);
        EXPECT_EQ(result->colorSpace, p3);
        EXPECT_EQ(result->pixels16, upright);
        EXPECT_TRUE(result->pixels8.empty());
    }

    Image image;
    image.width = 2;
    image.height = 1;
    image.pixels8 = {1, 2, 3, 4, 5, 6, 7, 8};
    // Values outside 1 to 8 leave the pixels untouched instead of failing.
    for (const int outOfRange : {0, 9, -3}) {
        const std::optional<Image> same = ImageDecoder::applyOrientation(outOfRange, image);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->pixels8, image.pixels8);
    }
    image.pixels8.pop_back();  // inconsistent with its size: cannot be redrawn
    // Seven bytes cannot hold a 2 by 1 RGBA image, which needs eight, so the call gives no image.
    EXPECT_FALSE(ImageDecoder::applyOrientation(6, image));
}

TEST(ImageDecoderTest, JpegWithOrientationSixComesOutTurned) {
    // Stored: left half red, right half blue, 32x16. Orientation 6 shows the
    // stored left edge at the top.
    JpegFixture f;
    f.width = 32;
    f.height = 16;
    // Channel 0 is 255 and channel 2 is 0 left of column 16, the reverse to its right; green stays
    // 0.
    f.samples = test::samples8(32, 16, 3, [](int x, int, int c) {
        const bool red = x < 16;
        return static_cast<std::uint8_t>(c == 0 ? (red ? 255 : 0) : c == 2 ? (red ? 0 : 255) : 0);
    });
    f.exif = test::exifWithOrientation(6, true);
    const std::string bytes = test::makeJpeg(f);

    const DecodedSource source = ImageDecoder::decodeCGImageSource(bytes);
    EXPECT_EQ(source.format, ImageFormat::jpeg);
    // Turning 32 by 16 for orientation 6 gives 16 wide and 32 tall.
    ASSERT_EQ(source.image.width, 16);
    ASSERT_EQ(source.image.height, 32);
    // Reads one channel of row-major 8-bit RGBA: index (y * width + x) * 4 + c.
    const auto at = [&](const Image& image, int x, int y, int c) {
        return static_cast<int>(image.pixels8[(static_cast<std::size_t>(y) * image.width + x) * 4 + c]);
    };
    // Rows 4 and 28 lie well away from the colour boundary at row 16, and the threshold of 200
    // leaves room for JPEG loss.
    EXPECT_GT(at(source.image, 8, 4, 0), 200);   // top: red
    EXPECT_GT(at(source.image, 8, 28, 2), 200);  // bottom: blue

    const LightDecodedImage light = ImageDecoder::inspect(bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(light.format, ImageFormat::jpeg);
    EXPECT_EQ(light.pixelWidth, 16);
    EXPECT_EQ(light.pixelHeight, 32);
    EXPECT_GT(at(light.thumbnail, 8, 4, 0), 200);
    EXPECT_GT(at(light.thumbnail, 8, 28, 2), 200);
}

PngFixture rgbaPng(int width, int height, const std::function<std::uint16_t(int, int, int)>& value) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.colorType = test::kPngRGBA;
    f.samples = test::samples16(width, height, 4, value);
    return f;
}

TEST(ImageDecoderTest, ThumbnailsAverageAreasKeepTheAspectAndNeverEnlarge) {
    // One-pixel black and white columns: an area average is mid grey, while
    // picking pixels would give black or white.
    const std::string stripes = test::makePng(rgbaPng(512, 256, [](int x, int, int c) {
        // Alpha is always 255; odd columns are white and even columns black.
        return static_cast<std::uint16_t>(c == 3 || x % 2 == 1 ? 255 : 0);
    }));
    const LightDecodedImage light = ImageDecoder::inspect(stripes, 99);
    EXPECT_EQ(light.pixelWidth, 512);
    EXPECT_EQ(light.pixelHeight, 256);
    EXPECT_EQ(light.fileSizeBytes, 99);
    // The longest side is limited to 256, so 512 by 256 halves to 256 by 128 and each output pixel
    // averages one black and one white column.
    ASSERT_EQ(light.thumbnail.width, 256);
    ASSERT_EQ(light.thumbnail.height, 128);
    for (std::size_t i = 0; i < light.thumbnail.pixels8.size(); i += 4) {
        ASSERT_NEAR(light.thumbnail.pixels8[i], 128, 1) << i;
        ASSERT_EQ(light.thumbnail.pixels8[i + 3], 255) << i;
    }

    const std::string wide = test::makePng(rgbaPng(300, 100, [](int, int, int) { return 255; }));
    // A limit of 64 on 300 by 100 keeps the aspect: 100 * 64 / 300 = 21.3, so 64 by 21.
    const std::optional<Image> small = ImageDecoder::loadPreview(std::string_view(wide), 64);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 64);
    EXPECT_EQ(small->height, 21);
    // A limit larger than the image leaves it at its own size.
    const std::optional<Image> notEnlarged = ImageDecoder::loadPreview(std::string_view(wide), 1000);
    ASSERT_TRUE(notEnlarged);
    EXPECT_EQ(notEnlarged->width, 300);
    EXPECT_EQ(notEnlarged->height, 100);
}

TEST(ImageDecoderTest, ThumbnailsDoNotDarkenTowardsTransparentPixels) {
    // Opaque red next to fully transparent black: the average is half
    // transparent red, not half transparent dark red.
    const std::string bytes = test::makePng(rgbaPng(4, 2, [](int x, int, int c) {
        const bool opaque = x % 2 == 0;
        return static_cast<std::uint16_t>(opaque && (c == 0 || c == 3) ? 255 : 0);
    }));
    // Each output pixel covers a 2 by 2 block of one opaque red and one transparent column: alpha
    // averages to 128 while red stays 255 because colour is weighted by alpha.
    const std::optional<Image> preview = ImageDecoder::loadPreview(std::string_view(bytes), 2);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->width, 2);
    ASSERT_EQ(preview->height, 1);
    for (std::size_t i = 0; i < 8; i += 4) {
        EXPECT_EQ(preview->pixels8[i], 255);
        EXPECT_EQ(preview->pixels8[i + 1], 0);
        EXPECT_NEAR(preview->pixels8[i + 3], 128, 1);
    }
}

TEST(ImageDecoderTest, LargeJpegIsInspectedFromAReducedDecode) {
    JpegFixture f;
    f.width = 2000;
    f.height = 1000;
    f.samples = test::samples8(2000, 1000, 3, [](int, int, int c) { return static_cast<std::uint8_t>(60 * c + 40); });
    const std::string bytes = test::makeJpeg(f);
    const LightDecodedImage light = ImageDecoder::inspect(bytes, 5);
    EXPECT_EQ(light.pixelWidth, 2000);
    EXPECT_EQ(light.pixelHeight, 1000);
    ASSERT_EQ(light.thumbnail.width, 256);
    ASSERT_EQ(light.thumbnail.height, 128);
    // The constant colour is 60 * c + 40 per channel (40, 100, 160); the tolerance of 3 absorbs
    // JPEG loss.
    EXPECT_NEAR(light.thumbnail.pixels8[0], 40, 3);
    EXPECT_NEAR(light.thumbnail.pixels8[1], 100, 3);
    EXPECT_NEAR(light.thumbnail.pixels8[2], 160, 3);
}

TEST(ImageDecoderTest, InspectsFilesOnDisk) {
    PngFixture f = rgbaPng(6, 4, [](int x, int y, int c) { return static_cast<std::uint16_t>(x + y + c); });
    // Three animation frames must be reported as frameCount while the size stays that of one
    // frame.
    f.animationFrames = 3;
    const std::string bytes = test::makePng(f);
    test::TempDir folder;
    test::writeFile(folder / "animation.png", bytes);

    // The path overload takes the file size from the file on disk.
    const LightDecodedImage light = ImageDecoder::inspect(folder / "animation.png");
    EXPECT_EQ(light.format, ImageFormat::png);
    EXPECT_EQ(light.pixelWidth, 6);
    EXPECT_EQ(light.pixelHeight, 4);
    EXPECT_EQ(light.frameCount, 3);
    EXPECT_EQ(light.fileSizeBytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(light.thumbnail.width, 6);

    // A limit of 3 on 6 by 4 gives 3 by 2.
    const std::optional<Image> preview = ImageDecoder::loadPreview(folder / "animation.png", 3);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 3);
    EXPECT_EQ(preview->height, 2);
}

TEST(ImageDecoderTest, UnsupportedAndUnreadableSourcesFailAsUndecodable) {
    test::TempDir folder;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TIFF", "II*\0\x08\0\0\0\0\0"s + std::string(64, '\0')},
        {"GIF", "GIF89a\x01\0\x01\0\x80\0\0"s + std::string(64, '\0')},
        {"plain HEIF", ftyp("mif1", {"mif1", "msf1"}) + std::string(64, '\0')},
        {"empty", ""},
        {"PNG cut short", tinyPng().substr(0, 30)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Passes only for an ImageProcessingError of kind decodingFailed; a normal return records
        // a failure, and any other exception type escapes and fails the test.
        const auto expectFailure = [&](const std::function<void()>& operation) {
            try {
                operation();
                ADD_FAILURE() << "no error";
            } catch (const ImageProcessingError& error) {
                EXPECT_EQ(error.kind(), ImageProcessingError::Kind::decodingFailed);
            }
        };
        expectFailure([&] { ImageDecoder::decodeCGImageSource(bytes); });
        expectFailure([&] { ImageDecoder::inspect(bytes, 10); });
        // The same bytes are checked again through the path overloads.
        test::writeFile(folder / "source", bytes);
        expectFailure([&] { ImageDecoder::inspect(folder / "source"); });
        // Previews report failure as an empty optional rather than by throwing.
        EXPECT_FALSE(ImageDecoder::loadPreview(std::string_view(bytes), 64));
        EXPECT_FALSE(ImageDecoder::loadPreview(folder / "source", 64));
    }
    // For a missing file only the error type is checked, not its kind.
    EXPECT_THROW(ImageDecoder::inspect(folder / "missing.png"), ImageProcessingError);
    EXPECT_FALSE(ImageDecoder::loadPreview(folder / "missing.png", 64));
    const std::string png = tinyPng();
    // A size limit of 0 gives no preview even for a valid image.
    EXPECT_FALSE(ImageDecoder::loadPreview(std::string_view(png), 0));
}

TEST(ImageDecoderTest, DetectsTheFormatOfAFileByItsContent) {
    test::TempDir folder;
    test::writeFile(folder / "really-a-png.jpg", tinyPng());
    test::writeFile(folder / "really-a-jpeg.png", "\xff\xd8\xff\xe0"s + std::string(100, '\0'));
    // A file holding only ftyp and meta headers is still detected as heic from its brand.
    test::writeFile(folder / "photo.heic", ftyp("heic", {"mif1"}));
    test::writeFile(folder / "notes.png", "just text");
    EXPECT_EQ(detectImageFormat(folder / "really-a-png.jpg"), ImageFormat::png);
    EXPECT_EQ(detectImageFormat(folder / "really-a-jpeg.png"), ImageFormat::jpeg);
    EXPECT_EQ(detectImageFormat(folder / "photo.heic"), ImageFormat::heic);
    EXPECT_EQ(detectImageFormat(folder / "notes.png"), std::nullopt);
    EXPECT_EQ(detectImageFormat(folder / "missing.png"), std::nullopt);
    // A folder is not an image file and gives no format.
    EXPECT_EQ(detectImageFormat(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace tessvane

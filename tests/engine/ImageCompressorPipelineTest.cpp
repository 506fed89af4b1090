#include "engine/ImageAnalyzer.h"
#include "engine/EncodingStrategy.h"
#include "engine/ImageCompressor.h"
#include "engine/ImageDecoder.h"
#include "engine/PNGQuantEncoder.h"
#include "engine/RGBABuffer.h"
#include "engine/SourceFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>

namespace tessvane {
namespace {

using test::TempDir;

// A smooth low-noise gradient: lossless filtering beats a dithered palette on it.
std::string gradientPng(int size) {
    test::PngFixture fixture;
    fixture.width = fixture.height = size;
    fixture.colorType = test::kPngRGB;
    fixture.samples = test::samples16(size, size, 3, [size](int x, int y, int c) {
        return static_cast<std::uint16_t>(c == 0 ? x * 255 / size : c == 1 ? y * 255 / size : 128);
    });
    return test::makePng(fixture);
}

struct Candidates {
    std::string palette;
    std::string lossless;
};

Candidates candidatesFor(const std::string& source, double quality) {
    const RGBABuffer rgba(ImageDecoder::decodeCGImageSource(source).image);
    const auto plan = EncodingStrategy::plan(ImageAnalyzer::analyze(rgba), ImageFormat::png, quality);
    return {PNGQuantEncoder::encodePalette(rgba, plan), PNGQuantEncoder::encodeLossless(rgba, plan)};
}

TEST(ImageCompressorPipeline, SmallPngKeepsTheSmallerOfTwoCandidatesLargeOneEncodesOnce) {
    for (const int size : {600, 800}) {
        const std::string source = gradientPng(size);
        const Candidates candidates = candidatesFor(source, 75);
        // The fixture only shows the rule when the second candidate would win.
        ASSERT_LT(candidates.lossless.size(), candidates.palette.size()) << size;
        const std::string output = ImageCompressor::encode(source, ImageFormat::png, 75);
        EXPECT_EQ(output, size == 600 ? candidates.lossless : candidates.palette) << size;
    }
}

TEST(ImageCompressorPipeline, QualityHundredIsLosslessAndWrittenResultsMatchTheFile) {
    TempDir dir;
    const std::string source = gradientPng(800);
    test::writeFile(dir / "gradient.png", source);
    const auto result = ImageCompressor::compress((dir / "gradient.png").string(), dir.path(), ImageFormat::png, 100,
                                                  std::string("out.png"));
    ASSERT_FALSE(result.failed()) << *result.error;
    const std::string written = test::readFile(dir / "out.png");
    EXPECT_EQ(result.compressedSizeBytes, static_cast<std::int64_t>(written.size()));
    EXPECT_EQ(result.originalSizeBytes, static_cast<std::int64_t>(source.size()));
    const auto decoded = test::decodePngRGBA(written);
    EXPECT_EQ(decoded.rgba, test::decodePngRGBA(source).rgba);
    EXPECT_EQ(decoded.width, 800);
}

TEST(ImageCompressorPipeline, AnOutputLargerThanItsSourceIsStillWritten) {
    TempDir dir;
    test::JpegFixture jpeg;
    jpeg.width = jpeg.height = 64;
    jpeg.quality = 20;
    std::srand(1);
    jpeg.samples = test::samples8(64, 64, 3, [](int, int, int) { return static_cast<std::uint8_t>(std::rand()); });
    test::writeFile(dir / "noise.jpg", test::makeJpeg(jpeg));
    const auto result = ImageCompressor::compress((dir / "noise.jpg").string(), dir.path(), ImageFormat::png, 100);
    ASSERT_FALSE(result.failed());
    EXPECT_LT(*result.ratio, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "noise.png"));
}

// A grey photograph has too few colours for the colour count to tell it from
// a drawing; it must still be encoded lossily, so the quality shows in the
// size. Above 4 megapixels no second candidate is tried that could hide a
// lossless plan.
TEST(ImageCompressorPipeline, GreyPhotoGetsSmallerAtLowerQuality) {
    constexpr int kWidth = 2400;
    constexpr int kHeight = 1710;
    static_assert(std::int64_t{kWidth} * kHeight > EncodingStrategy::kAlternativeLimitWebPJXL);
    test::PngFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.colorType = test::kPngGrey;
    fixture.samples = test::samples16(
        kWidth, kHeight, 1, [](int x, int y, int) { return test::greyPhotoLevel(x, y, kWidth, kHeight); });
    const std::string source = test::makePng(fixture);
    for (const ImageFormat format : {ImageFormat::webp, ImageFormat::jxl}) {
        const std::size_t low = ImageCompressor::encode(source, format, 10).size();
        const std::size_t high = ImageCompressor::encode(source, format, 100).size();
        EXPECT_LT(low * 3, high) << rawValue(format) << ": " << low << " bytes at 10, " << high << " at 100";
    }
}

// The sample images are one picture in six formats: each must come out of the
// pipeline as that picture, upright and at full size.
TEST(ImageCompressorPipeline, EverySourceFormatConvertsToTheSamePicture) {
    // Reference pixels straight from libjpeg.
    const std::string jpegBytes = test::readFile(std::string(TESSVANE_SAMPLES_DIR) + "/landscape.jpg");
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpegBytes.data()), jpegBytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<std::uint8_t> reference(info.output_width * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reference.data() + info.output_scanline * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    TempDir dir;
    for (const char* name : {"landscape.jpg", "landscape.heic", "landscape.avif", "landscape.webp", "landscape.jxl"}) {
        const auto result = ImageCompressor::compress(std::string(TESSVANE_SAMPLES_DIR) + "/" + name, dir.path(),
                                                      ImageFormat::png, 100, std::string("out.png"));
        ASSERT_FALSE(result.failed()) << name << ": " << *result.error;
        const auto decoded = test::decodePngRGBA(test::readFile(dir / "out.png"));
        const auto& pixels = decoded.rgba;
        ASSERT_EQ(decoded.width, 640) << name;
        ASSERT_EQ(decoded.height, 427) << name;
        double difference = 0;
        for (size_t i = 0, j = 0; j < reference.size(); i += 4, j += 3) {
            for (int c = 0; c < 3; ++c) difference += std::abs(pixels[i + c] - reference[j + c]);
        }
        EXPECT_LT(difference / static_cast<double>(reference.size()), 4.0) << name;
    }
}

}  // namespace
}  // namespace tessvane

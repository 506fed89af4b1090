/*
 * Runs whole conversions through ImageCompressor and checks the outputs with each format's own
 * library. Sources are built in memory by gradientPng and the test fixtures. candidatesFor repeats
 * the decode, analyse and plan steps to build both PNG candidates for comparison. carriesProfile
 * and jxlCarriesProfile decode an output and report whether it embeds an ICC profile. Tests cover
 * candidate choice by size, exact output at quality 100, outputs larger than their source, lossy
 * grey photos, fidelity across source formats and dropping an unusable source profile.
 */
#include "engine/analyze/ImageAnalyzer.h"
#include "engine/plan/EncodingStrategy.h"
#include "engine/ImageCompressor.h"
#include "engine/decode/ImageDecoder.h"
#include "engine/NativeImageIOEncoderTestDecoders.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/decode/RGBABuffer.h"
#include "engine/SourceFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <webp/decode.h>
#include <webp/demux.h>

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
        // Red rises with x and green with y, from 0 toward 255, while blue stays 128. At size 800,
        // red gains one level about every three pixels.
        return static_cast<std::uint16_t>(c == 0 ? x * 255 / size : c == 1 ? y * 255 / size : 128);
    });
    return test::makePng(fixture);
}

struct Candidates {
    std::string palette;
    std::string lossless;
};

Candidates candidatesFor(const std::string& source, double quality) {
    // Decodes the source, analyses the RGBA pixels and plans PNG at the given quality, then
    // encodes that plan both as a palette and losslessly.
    const RGBABuffer rgba(ImageDecoder::decodeCGImageSource(source).image);
    const auto plan = EncodingStrategy::plan(ImageAnalyzer::analyze(rgba), ImageFormat::png, quality);
    return {PNGQuantEncoder::encodePalette(rgba, plan), PNGQuantEncoder::encodeLossless(rgba, plan)};
}

TEST(ImageCompressorPipeline, SmallPngKeepsTheSmallerOfTwoCandidatesLargeOneEncodesOnce) {
    // 600² = 360,000 pixels and 800² = 640,000. The smaller candidate is expected to win at the
    // first size, and only the palette candidate is expected at the second.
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
    // Decoding both files to RGBA shows quality 100 kept every pixel.
    const auto decoded = test::decodePngRGBA(written);
    EXPECT_EQ(decoded.rgba, test::decodePngRGBA(source).rgba);
    EXPECT_EQ(decoded.width, 800);
}

TEST(ImageCompressorPipeline, AnOutputLargerThanItsSourceIsStillWritten) {
    TempDir dir;
    test::JpegFixture jpeg;
    jpeg.width = jpeg.height = 64;
    jpeg.quality = 20;
    // Seeding makes the random pixels, and so the output size, the same on every run. Random noise
    // stored as a quality-20 JPEG grows when written as a lossless PNG.
    std::srand(1);
    jpeg.samples = test::samples8(64, 64, 3, [](int, int, int) { return static_cast<std::uint8_t>(std::rand()); });
    test::writeFile(dir / "noise.jpg", test::makeJpeg(jpeg));
    const auto result = ImageCompressor::compress((dir / "noise.jpg").string(), dir.path(), ImageFormat::png, 100);
    ASSERT_FALSE(result.failed());
    // The ratio is negative, yet the file is still written under the source's stem.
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
    // 2400 × 1710 = 4,104,000 pixels. The static_assert keeps the image above the WebP and JPEG XL
    // limit even if that constant changes.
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
        // Quality 10 must produce less than a third of the bytes of quality 100.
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
    // Reference holds packed 3-byte RGB pixels, filled one scanline at a time.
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
        // i steps through RGBA output pixels by 4 and j through RGB reference pixels by 3; alpha
        // is ignored.
        for (size_t i = 0, j = 0; j < reference.size(); i += 4, j += 3) {
            for (int c = 0; c < 3; ++c) difference += std::abs(pixels[i + c] - reference[j + c]);
        }
        // The mean absolute difference per channel sample must stay below 4 levels out of 255.
        EXPECT_LT(difference / static_cast<double>(reference.size()), 4.0) << name;
    }
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Reads four bytes from at as a big-endian number; at + 4 must lie within bytes.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether libjxl decodes the file, and whether the file keeps an ICC profile
// instead of naming its colour space.
std::optional<bool> jxlCarriesProfile(const std::string& file) {
    // Subscribes to the colour encoding and the full image. Any decoder failure gives nullopt.
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
                        JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    bool profile = false;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_COLOR_ENCODING: {
                JxlColorEncoding encoding{};
                // Failing to obtain an encoded colour description counts as the file holding an
                // ICC profile instead.
                profile = JxlDecoderGetColorAsEncodedProfile(decoder.get(), &format,
                                                             JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                             &encoding) != JXL_DEC_SUCCESS;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS)
                    return std::nullopt;
                // Supplying a pixel buffer makes decoding run to the end, which proves the whole
                // file decodes, not just its header.
                pixels.resize(size);
                if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.data(), size) !=
                    JXL_DEC_SUCCESS) {
                    return std::nullopt;
                }
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                break;
            case JXL_DEC_SUCCESS:
                // Reached only once the full image has decoded; the answer comes from the earlier
                // colour event.
                return profile;
            default:
                return std::nullopt;
        }
    }
}

// Whether an output carries an ICC profile, asked of each format's own
// library; nothing when that library cannot decode the output.
std::optional<bool> carriesProfile(ImageFormat format, const std::string& output) {
    switch (format) {
        case ImageFormat::png: {
            if (test::decodePngRGBA(output).rgba.empty()) return std::nullopt;
            // The walk starts after the 8-byte signature. It advances by 12 + data length,
            // covering the length, type and CRC fields plus the data, and stops with true at an
            // iCCP chunk.
            for (std::size_t at = 8; at + 12 <= output.size(); at += 12 + bigEndian32(output, at)) {
                if (output.compare(at + 4, 4, "iCCP") == 0) return true;
            }
            return false;
        }
        case ImageFormat::webp: {
            const auto* data = reinterpret_cast<const std::uint8_t*>(output.data());
            int width = 0;
            int height = 0;
            // Decoding the pixels proves the file readable; the demuxer's feature flags then show
            // the ICC flag.
            std::uint8_t* pixels = WebPDecodeRGBA(data, output.size(), &width, &height);
            if (pixels == nullptr) return std::nullopt;
            WebPFree(pixels);
            const WebPData file{data, output.size()};
            const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&file),
                                                                                   WebPDemuxDelete);
            if (!demuxer) return std::nullopt;
            return (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0;
        }
        case ImageFormat::jxl:
            return jxlCarriesProfile(output);
        default: {
            // Other formats go through test::decodeOutput, which returns any embedded ICC bytes.
            const test::DecodedOutput decoded = test::decodeOutput(format, output);
            if (!decoded.ok) return std::nullopt;
            return !decoded.icc.empty();
        }
    }
}

// lcms2 opens the sources' profile (it reads tags only when it uses them)
// but can make nothing of it. Copied into an output it would make readers
// refuse the file, so the source counts as sRGB and outputs carry nothing.
TEST(ImageCompressorPipeline, AnUnusableSourceProfileReachesNoOutput) {
    const std::vector<std::uint8_t> damaged = test::damagedProfile();
    const auto gradient = [](int x, int y, int c) {
        // Red follows x, and green and blue follow y, from 0 to 240 in steps of 16.
        return static_cast<std::uint8_t>(c == 0 ? x * 16 : y * 16);
    };
    test::PngFixture png;
    png.width = png.height = 16;
    png.colorType = test::kPngRGB;
    png.samples = test::samples16(16, 16, 3, gradient);
    png.icc = damaged;
    test::JpegFixture jpeg;
    jpeg.width = jpeg.height = 16;
    jpeg.samples = test::samples8(16, 16, 3, gradient);
    jpeg.icc = damaged;

    const std::pair<const char*, std::string> sources[] = {{"PNG", test::makePng(png)},
                                                           {"JPEG", test::makeJpeg(jpeg)}};
    struct Output {
        ImageFormat format;
        double quality;
    };
    // JPEG XL at 95 takes a JPEG source through the lossless repack.
    const Output outputs[] = {{ImageFormat::png, 80}, {ImageFormat::jpeg, 80}, {ImageFormat::webp, 80},
                              {ImageFormat::jxl, 80}, {ImageFormat::jxl, 95},  {ImageFormat::heic, 80},
                              {ImageFormat::avif, 80}};
    // Every source and output pair runs even after a failure, and the trace names the combination.
    // encode must not throw, and its output must decode with no profile.
    for (const auto& [sourceName, source] : sources) {
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(sourceName) + " to " + std::string(displayName(output.format)) + " at " +
                         std::to_string(static_cast<int>(output.quality)));
            std::string encoded;
            EXPECT_NO_THROW(encoded = ImageCompressor::encode(source, output.format, output.quality));
            EXPECT_EQ(carriesProfile(output.format, encoded), false);  // nothing when it does not decode
        }
    }
}

}  // namespace
}  // namespace tessvane

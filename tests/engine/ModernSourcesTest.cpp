// HEIC, AVIF, WebP and JPEG XL sources. Every fixture is made here with the
// format's own encoder, small enough (64×48) to keep the suite quick.

#include "engine/ImageProcessingError.h"
#include "engine/decode/AVIFSource.h"
#include "engine/decode/HEIFSource.h"
#include "engine/decode/JXLSource.h"
#include "engine/decode/WebPSource.h"

#include <avif/avif.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessvane {
namespace {

// ---------------------------------------------------------------- pictures

struct Rgba {
    // Channels default to opaque black.
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// 64 × 48 splits into four 32 × 24 quadrants.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Saturated primaries and white, far enough apart that no lossy tolerance could mistake one for
// another.
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Row-major 8-bit RGBA; at(x, y) reads index y·width + x with no range check, so callers keep x
// below width and y below height.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Four flat quadrants: lossy codecs keep flat colours, and each of the eight
// orientations moves the four colours to a different arrangement.
Picture quadrants(Rgba topLeft, Rgba topRight, Rgba bottomLeft, Rgba bottomRight, int width = kWidth,
                  int height = kHeight) {
    // Brace order is width, height, pixels; pixels start empty and are pushed row by row.
    Picture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The halves split at width / 2 and height / 2: for 64 × 48, columns 32–63 are right
            // and rows 24–47 are bottom. An odd side gives the extra column or row to the right or
            // bottom half.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            picture.pixels.push_back(bottom ? (right ? bottomRight : bottomLeft)
                                            : (right ? topRight : topLeft));
        }
    }
    return picture;
}

Picture flat(Rgba colour, int width = kWidth, int height = kHeight) {
    return quadrants(colour, colour, colour, colour, width, height);
}

Picture standardQuadrants() {
    // Red top left, green top right, blue bottom left, white bottom right: all four differ, so
    // every orientation gives a distinct layout.
    return quadrants(kRed, kGreen, kBlue, kWhite);
}

// The upright picture for an EXIF orientation, written from the tag's
// definition: which stored pixel lands at each displayed position.
Picture applyExifOrientation(const Picture& stored, int orientation) {
    const int w = stored.width;
    const int h = stored.height;
    // Orientations 5 to 8 swap the axes, so the upright picture is h wide and w high.
    const bool transposed = orientation >= 5 && orientation <= 8;
    Picture out{transposed ? h : w, transposed ? w : h, {}};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            switch (orientation) {
                case 2:
                    out.pixels.push_back(stored.at(w - 1 - x, y));
                    break;
                case 3:
                    out.pixels.push_back(stored.at(w - 1 - x, h - 1 - y));
                    break;
                case 4:
                    out.pixels.push_back(stored.at(x, h - 1 - y));
                    break;
                case 5:
                    out.pixels.push_back(stored.at(y, x));
                    break;
                // For 6 the displayed (x, y) comes from stored (y, h − 1 − x). With 64 × 48
                // stored, displayed (0, 0) reads stored (0, 47), the bottom-left blue, so the
                // picture ends up turned a quarter clockwise.
                case 6:
                    out.pixels.push_back(stored.at(y, h - 1 - x));
                    break;
                case 7:
                    out.pixels.push_back(stored.at(w - 1 - y, h - 1 - x));
                    break;
                case 8:
                    out.pixels.push_back(stored.at(w - 1 - y, x));
                    break;
                // Orientation 1, and any value outside 1–8, keeps the picture as stored.
                default:
                    out.pixels.push_back(stored.at(x, y));
                    break;
            }
        }
    }
    return out;
}

// 8-bit view of a decoded pixel (high byte of 16-bit samples).
Rgba pixelAt(const Image& image, int x, int y) {
    // Four samples per pixel, RGBA, in both the 8-bit and the 16-bit buffer.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    if (image.bitsPerComponent == 16) {
        // Keeps the top 8 bits, so 65535 gives 255, while an unscaled 10-bit 1023 would give only
        // 3.
        const auto high = [&](std::size_t c) {
            return static_cast<std::uint8_t>(image.pixels16.at(i + c) >> 8);
        };
        return {high(0), high(1), high(2), high(3)};
    }
    // at() throws when the buffer is shorter than width × height × 4, which fails the test instead
    // of reading past the end.
    return {image.pixels8.at(i), image.pixels8.at(i + 1), image.pixels8.at(i + 2), image.pixels8.at(i + 3)};
}

Picture toPicture(const Image& image) {
    Picture picture{image.width, image.height, {}};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) picture.pixels.push_back(pixelAt(image, x, y));
    }
    return picture;
}

::testing::AssertionResult near(Rgba actual, Rgba expected, int tolerance) {
    // True when a channel lies further than tolerance from the expected one; alpha is compared
    // like the colours.
    const auto off = [&](int a, int e) { return std::abs(a - e) > tolerance; };
    if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b) ||
        off(actual.a, expected.a)) {
        // Unary plus prints the bytes as numbers rather than as characters.
        return ::testing::AssertionFailure()
               << "got (" << +actual.r << ", " << +actual.g << ", " << +actual.b << ", " << +actual.a
               << "), expected (" << +expected.r << ", " << +expected.g << ", " << +expected.b << ", "
               << +expected.a << ") within " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

void expectQuadrants(const Image& image, Rgba topLeft, Rgba topRight, Rgba bottomLeft, Rgba bottomRight,
                     int tolerance) {
    // Samples the centre of each quadrant, a quarter in from the edges and away from the colour
    // boundaries: (16, 12), (48, 12), (16, 36) and (48, 36) for 64 × 48.
    const int left = image.width / 4, right = image.width * 3 / 4;
    const int top = image.height / 4, bottom = image.height * 3 / 4;
    EXPECT_TRUE(near(pixelAt(image, left, top), topLeft, tolerance)) << "top left";
    EXPECT_TRUE(near(pixelAt(image, right, top), topRight, tolerance)) << "top right";
    EXPECT_TRUE(near(pixelAt(image, left, bottom), bottomLeft, tolerance)) << "bottom left";
    EXPECT_TRUE(near(pixelAt(image, right, bottom), bottomRight, tolerance)) << "bottom right";
}

void expectSamePicture(const Picture& actual, const Picture& expected, int tolerance) {
    // Sizes are asserted first, so the pixel loop never reads past either picture.
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    int mismatches = 0;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            // Counts every mismatch but reports only the first three; the count check below still
            // fails on any mismatch.
            if (!near(actual.at(x, y), expected.at(x, y), tolerance) && ++mismatches <= 3) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": "
                              << near(actual.at(x, y), expected.at(x, y), tolerance).message();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

template <typename Call>
void expectDecodingFailed(Call&& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const ImageProcessingError& error) {
        EXPECT_EQ(error.kind(), ImageProcessingError::Kind::decodingFailed);
    }
}

// A wide-gamut profile whose tone curve is a table matching no named
// transfer function, so no encoder can swap it for code points.
std::vector<std::uint8_t> unusualIccProfile() {
    // White point and primaries are given as CIE xyY, each with Y = 1.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // 64 entries of 0.6x + 0.4x³ scaled to 16 bits: 0 at x = 0, 65535 at x = 1 and 0.35 of full
    // scale at x = 0.5.
    std::vector<cmsUInt16Number> table(64);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        table[i] = static_cast<cmsUInt16Number>(std::lround((0.6 * x + 0.4 * x * x * x) * 65535.0));
    }
    cmsToneCurve* curve =
        cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    // One curve is shared by all three channels.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second writes the profile into a
    // buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    // Anything shorter than the 128-byte ICC header means lcms2 produced no usable profile.
    if (icc.size() < 128) throw std::runtime_error("lcms2 made no profile");
    return icc;
}

// ---------------------------------------------------------------- encoders

struct EncodeOptions {
    // alpha adds a fourth channel. A bitDepth above 8 switches to 16-bit samples scaled to that
    // depth. icc is attached when it is non-empty. The HEIC encoder ignores lossless, and animated
    // WebP frames are always lossless.
    bool alpha = false;
    int bitDepth = 8;
    bool lossless = false;
    bool displayP3 = false;  // as code points, not as a profile
    std::vector<std::uint8_t> icc = {};
};

// Rounds an 8-bit value to the nearest step at bitDepth bits. For 10 bits, 255 gives 1023 and 128
// gives (130944 + 127) / 255 = 514; for 16 bits, 255 gives 65535.
std::uint16_t scaled(std::uint8_t value, int bitDepth) {
    const int maxValue = (1 << bitDepth) - 1;
    return static_cast<std::uint16_t>((value * maxValue + 127) / 255);
}

// Packs 3 or 4 bytes per pixel with no row padding, so each row is width × channels bytes.
std::vector<std::uint8_t> rgbaBytes(const Picture& picture, bool alpha) {
    std::vector<std::uint8_t> bytes;
    for (const Rgba& p : picture.pixels) {
        bytes.insert(bytes.end(), {p.r, p.g, p.b});
        if (alpha) bytes.push_back(p.a);
    }
    return bytes;
}

// The same layout as rgbaBytes, with each sample scaled to bitDepth in a 16-bit word.
std::vector<std::uint16_t> rgbaWords(const Picture& picture, bool alpha, int bitDepth) {
    std::vector<std::uint16_t> words;
    for (const std::uint8_t byte : rgbaBytes(picture, alpha)) words.push_back(scaled(byte, bitDepth));
    return words;
}

void heifCheck(const heif_error& error) {
    // Turns any libheif error into an exception, so encoding stops at the first failure.
    if (error.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + error.message);
}

std::string encodeHeic(const std::vector<Picture>& pictures, const EncodeOptions& options) {
    // The context, the encoder and each image are released by their unique_ptr deleters even when
    // heifCheck throws.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    heifCheck(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder));
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    // Lossy quality 90 for every HEIC fixture.
    heifCheck(heif_encoder_set_lossy_quality(encoder.get(), 90));

    const bool deep = options.bitDepth > 8;
    // Deep samples use the little-endian 16-bit interleaved layouts, with or without alpha.
    const heif_chroma chroma =
        deep ? (options.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (options.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    // Each picture becomes its own image in the same context; the decoder tests expect the first
    // one back and count them all.
    for (const Picture& picture : pictures) {
        heif_image* rawImage = nullptr;
        heifCheck(heif_image_create(picture.width, picture.height, heif_colorspace_RGB, chroma, &rawImage));
        std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
        heifCheck(heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width, picture.height,
                                       options.bitDepth));
        int stride = 0;
        // stride is the plane's row length in bytes and may exceed the packed row, so each row is
        // addressed through it.
        std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        const std::size_t channels = options.alpha ? 4 : 3;
        const std::vector<std::uint8_t> bytes = rgbaBytes(picture, options.alpha);
        for (int y = 0; y < picture.height; ++y) {
            // i walks the samples of one packed row, e.g. 64 × 3 = 192 for an opaque picture.
            for (std::size_t i = 0; i < picture.width * channels; ++i) {
                const std::uint8_t value = bytes[y * picture.width * channels + i];
                std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
                if (deep) {
                    const std::uint16_t word = scaled(value, options.bitDepth);
                    // Low byte first, as the _LE chroma requires.
                    row[i * 2] = static_cast<std::uint8_t>(word & 0xFF);
                    row[i * 2 + 1] = static_cast<std::uint8_t>(word >> 8);
                } else {
                    row[i] = value;
                }
            }
        }
        if (!options.icc.empty()) {
            heifCheck(heif_image_set_raw_color_profile(image.get(), "prof", options.icc.data(),
                                                       options.icc.size()));
        }
        if (options.displayP3) {
            std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> nclx(
                heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
            // Code points stored as nclx with full range; the colour test expects them to read
            // back as Display P3.
            heifCheck(heif_nclx_color_profile_set_color_primaries(nclx.get(), 12));
            heifCheck(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), 13));
            heifCheck(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 6));
            nclx->full_range_flag = 1;
            heifCheck(heif_image_set_nclx_color_profile(image.get(), nclx.get()));
        }
        // libheif leaves colour code points out by default; ask for them so the
        // file says what its samples are.
        std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> encoding(
            heif_encoding_options_alloc(), heif_encoding_options_free);
        encoding->macOS_compatibility_workaround_no_nclx_profile = 0;
        heifCheck(
            heif_context_encode_image(context.get(), image.get(), encoder.get(), encoding.get(), nullptr));
    }

    std::string out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A lambda with no captures converts to the plain function pointer that heif_writer expects;
    // userData carries the output string.
    writer.write = [](heif_context*, const void* data, std::size_t size, void* userData) {
        static_cast<std::string*>(userData)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    // Writes every encoded image in one call, appending each piece through the writer.
    heifCheck(heif_context_write(context.get(), &writer, &out));
    return out;
}

// The file's rotation, mirror and clean aperture, as AVIF stores them.
struct AvifTransforms {
    std::optional<int> angle;       // irot: × 90° anti-clockwise
    std::optional<int> mirrorMode;  // imir: 0 top/bottom, 1 left/right
    std::optional<avifCropRect> crop;
};

void avifCheck(avifResult result) {
    if (result != AVIF_RESULT_OK)
        throw std::runtime_error(std::string("libavif: ") + avifResultToString(result));
}

std::string encodeAvif(const std::vector<Picture>& pictures, const EncodeOptions& options,
                       const AvifTransforms& transforms = {}) {
    // The deleter frees the encoder if anything below throws.
    std::unique_ptr<avifEncoder, decltype(&avifEncoderDestroy)> encoder(avifEncoderCreate(),
                                                                        avifEncoderDestroy);
    // AOM at its fastest speed on a single thread.
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->maxThreads = 1;
    // Quantizer 0 for lossless and 8 otherwise, the same value for minimum and maximum so the
    // encoder cannot choose another; alpha is always at 0.
    encoder->minQuantizer = encoder->maxQuantizer = options.lossless ? 0 : 8;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 0;
    // With a timescale of 10 and a duration of 1 per added image, each frame lasts a tenth of a
    // second.
    encoder->timescale = 10;

    for (const Picture& picture : pictures) {
        std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(
            avifImageCreate(static_cast<std::uint32_t>(picture.width),
                            static_cast<std::uint32_t>(picture.height),
                            static_cast<std::uint32_t>(options.bitDepth), AVIF_PIXEL_FORMAT_YUV444),
            avifImageDestroy);
        // Full-range YUV 4:4:4 with no chroma subsampling, so the flat quadrants keep sharp colour
        // edges.
        image->yuvRange = AVIF_RANGE_FULL;
        // Display P3 primaries with the sRGB curve, stored as CICP code points rather than as a
        // profile.
        if (options.displayP3) {
            image->colorPrimaries = AVIF_COLOR_PRIMARIES_SMPTE432;
            image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
            image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
        }
        if (!options.icc.empty()) avifImageSetProfileICC(image.get(), options.icc.data(), options.icc.size());
        // irot and imir are written only when set, so an empty optional means the file has no such
        // box; each flag marks its box as present.
        if (transforms.angle) {
            image->transformFlags |= AVIF_TRANSFORM_IROT;
            image->irot.angle = static_cast<std::uint8_t>(*transforms.angle);
        }
        if (transforms.mirrorMode) {
            image->transformFlags |= AVIF_TRANSFORM_IMIR;
            image->imir.mode = static_cast<std::uint8_t>(*transforms.mirrorMode);
        }
        if (transforms.crop) {
            avifDiagnostics diagnostics{};
            // libavif turns the pixel rectangle into a clean-aperture box for this size and pixel
            // format, and refuses any rectangle it cannot express.
            if (!avifCleanApertureBoxConvertCropRect(&image->clap, &*transforms.crop, image->width,
                                                     image->height, image->yuvFormat, &diagnostics)) {
                throw std::runtime_error("unusable crop");
            }
            image->transformFlags |= AVIF_TRANSFORM_CLAP;
        }

        avifRGBImage rgb;
        // The defaults follow the image's size and depth; only the channel layout and the buffer
        // are changed.
        avifRGBImageSetDefaults(&rgb, image.get());
        rgb.format = options.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        const std::uint32_t channels = options.alpha ? 4 : 3;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint16_t> words;
        // Both vectors stay in scope until the conversion below, because rgb.pixels only points
        // into one of them.
        if (options.bitDepth > 8) {
            words = rgbaWords(picture, options.alpha, options.bitDepth);
            rgb.pixels = reinterpret_cast<std::uint8_t*>(words.data());
            // Two bytes per 16-bit sample.
            rgb.rowBytes = rgb.width * channels * 2;
        } else {
            bytes = rgbaBytes(picture, options.alpha);
            rgb.pixels = bytes.data();
            rgb.rowBytes = rgb.width * channels;
        }
        avifCheck(avifImageRGBToYUV(image.get(), &rgb));
        // Duration 1 in the timescale above; SINGLE marks a lone picture as a still image rather
        // than a one-frame sequence.
        avifCheck(avifEncoderAddImage(
            encoder.get(), image.get(), 1,
            pictures.size() == 1 ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE));
    }
    avifRWData output = AVIF_DATA_EMPTY;
    avifCheck(avifEncoderFinish(encoder.get(), &output));
    // The output is copied out before libavif's buffer is freed.
    std::string out(reinterpret_cast<const char*>(output.data), output.size);
    avifRWDataFree(&output);
    return out;
}

std::string webPBitstream(const Picture& picture, const EncodeOptions& options) {
    const std::vector<std::uint8_t> bytes = rgbaBytes(picture, options.alpha);
    const int channels = options.alpha ? 4 : 3;
    std::uint8_t* output = nullptr;
    std::size_t size = 0;
    // Lossless, or lossy at quality 90, from RGB or RGBA with a stride of width × channels.
    if (options.lossless) {
        size = options.alpha ? WebPEncodeLosslessRGBA(bytes.data(), picture.width, picture.height,
                                                      picture.width * channels, &output)
                             : WebPEncodeLosslessRGB(bytes.data(), picture.width, picture.height,
                                                     picture.width * channels, &output);
    } else {
        size = options.alpha ? WebPEncodeRGBA(bytes.data(), picture.width, picture.height,
                                              picture.width * channels, 90, &output)
                             : WebPEncodeRGB(bytes.data(), picture.width, picture.height,
                                             picture.width * channels, 90, &output);
    }
    // The simple libwebp calls return 0 on failure.
    if (size == 0) throw std::runtime_error("libwebp encoded nothing");
    std::string out(reinterpret_cast<const char*>(output), size);
    // The output buffer belongs to libwebp and must go back through WebPFree.
    WebPFree(output);
    return out;
}

using MuxPtr = std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)>;

// Copies the assembled file into a string and frees the mux's output buffer.
std::string assemble(WebPMux* mux) {
    WebPData assembled{};
    if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) throw std::runtime_error("mux assembly failed");
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return out;
}

void setChunk(WebPMux* mux, const char* fourcc, const std::vector<std::uint8_t>& payload) {
    const WebPData data{payload.data(), payload.size()};
    // The final 1 asks the mux to copy the payload, so the caller's vector need not outlive it.
    if (WebPMuxSetChunk(mux, fourcc, &data, 1) != WEBP_MUX_OK) throw std::runtime_error("mux chunk refused");
}

std::string encodeStillWebP(const Picture& picture, const EncodeOptions& options,
                            const std::vector<std::uint8_t>& exif = {}) {
    const std::string bitstream = webPBitstream(picture, options);
    // With neither ICC nor EXIF the bare bitstream is returned: a simple RIFF file holding one VP8
    // or VP8L chunk, the layout that withWebPChunkCut relies on.
    if (options.icc.empty() && exif.empty()) return bitstream;
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
    MuxPtr mux(WebPMuxCreate(&data, 1), WebPMuxDelete);
    if (!options.icc.empty()) setChunk(mux.get(), "ICCP", options.icc);
    if (!exif.empty()) setChunk(mux.get(), "EXIF", exif);
    return assemble(mux.get());
}

// A frame and where its top-left corner sits on the canvas.
struct PlacedFrame {
    Picture picture;
    int x = 0;
    int y = 0;
};

// An animation assembled frame by frame, so the first frame can sit inside a
// larger canvas. The background colour asks for opaque white, which viewers
// (and we) ignore.
std::string encodeAnimatedWebP(const std::vector<PlacedFrame>& frames, int canvasWidth, int canvasHeight,
                               const EncodeOptions& options = {}) {
    MuxPtr mux(WebPMuxNew(), WebPMuxDelete);
    // A background colour with every bit set, and a loop count of 0, which repeats forever.
    const WebPMuxAnimParams params{0xFFFFFFFFU, 0};
    if (WebPMuxSetAnimationParams(mux.get(), &params) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(mux.get(), canvasWidth, canvasHeight) != WEBP_MUX_OK) {
        throw std::runtime_error("mux refused the canvas");
    }
    for (const PlacedFrame& frame : frames) {
        EncodeOptions frameOptions = options;
        // Every frame is coded lossless whatever options says, so frame pixels come back exactly.
        frameOptions.lossless = true;
        const std::string bitstream = webPBitstream(frame.picture, frameOptions);
        WebPMuxFrameInfo info{};
        info.bitstream = {reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
        info.x_offset = frame.x;
        info.y_offset = frame.y;
        // Each frame shows for 100 ms, is blended over the canvas and is left in place for the
        // next one.
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_BLEND;
        if (WebPMuxPushFrame(mux.get(), &info, 1) != WEBP_MUX_OK)
            throw std::runtime_error("mux refused a frame");
    }
    // The profile is added after the frames, as a single chunk for the whole file.
    if (!options.icc.empty()) setChunk(mux.get(), "ICCP", options.icc);
    return assemble(mux.get());
}

// Several pictures become an animation of frames placed at (0, 0) on a canvas the size of the
// first picture.
std::string encodeWebP(const std::vector<Picture>& pictures, const EncodeOptions& options) {
    if (pictures.size() == 1) return encodeStillWebP(pictures.front(), options);
    std::vector<PlacedFrame> frames;
    for (const Picture& picture : pictures) frames.push_back({picture, 0, 0});
    return encodeAnimatedWebP(frames, pictures.front().width, pictures.front().height, options);
}

void jxlCheck(JxlEncoderStatus status, const char* what) {
    if (status != JXL_ENC_SUCCESS) throw std::runtime_error(std::string("libjxl: ") + what);
}

// Takes the same options as the other encoders; orientation goes into the header, and more than
// one picture makes an animation.
std::string encodeJxl(const std::vector<Picture>& pictures, const EncodeOptions& options,
                      JxlOrientation orientation = JXL_ORIENT_IDENTITY) {
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    const Picture& first = pictures.front();
    const bool deep = options.bitDepth > 8;
    JxlBasicInfo basic;
    // Fills in the defaults before the fields below are set, so any field left alone keeps
    // libjxl's default.
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = static_cast<std::uint32_t>(first.width);
    basic.ysize = static_cast<std::uint32_t>(first.height);
    basic.bits_per_sample = static_cast<std::uint32_t>(options.bitDepth);
    basic.num_color_channels = 3;
    basic.num_extra_channels = options.alpha ? 1 : 0;
    // Alpha uses the same depth as the colour samples.
    basic.alpha_bits = options.alpha ? basic.bits_per_sample : 0;
    // Only lossless files keep the original profile; lossy ones are coded in libjxl's internal
    // space.
    basic.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
    basic.orientation = orientation;
    if (pictures.size() > 1) {
        basic.have_animation = JXL_TRUE;
        // 10 ticks per second, and one tick per frame below: 0.1 s per frame.
        basic.animation.tps_numerator = 10;
        basic.animation.tps_denominator = 1;
    }
    jxlCheck(JxlEncoderSetBasicInfo(encoder.get(), &basic), "basic info");
    // An ICC profile, when given, takes the place of the named encoding.
    if (!options.icc.empty()) {
        jxlCheck(JxlEncoderSetICCProfile(encoder.get(), options.icc.data(), options.icc.size()), "icc");
    } else {
        JxlColorEncoding colour;
        // sRGB in colour rather than grey; displayP3 swaps only the primaries, keeping the sRGB
        // white point and curve.
        JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
        if (options.displayP3) colour.primaries = JXL_PRIMARIES_P3;
        jxlCheck(JxlEncoderSetColorEncoding(encoder.get(), &colour), "colour encoding");
    }

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    // Effort 1 for lossless and 3 for lossy.
    jxlCheck(
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, options.lossless ? 1 : 3),
        "effort");
    // Lossless also needs this frame setting, not just uses_original_profile.
    if (options.lossless) jxlCheck(JxlEncoderSetFrameLossless(settings, JXL_TRUE), "lossless");
    // 3 or 4 channels of 8- or 16-bit native-endian samples with no row alignment.
    const JxlPixelFormat format{options.alpha ? 4U : 3U, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    for (const Picture& picture : pictures) {
        // Each animation frame needs its own header carrying its duration.
        if (basic.have_animation) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            header.duration = 1;
            jxlCheck(JxlEncoderSetFrameHeader(settings, &header), "frame header");
        }
        if (deep) {
            const std::vector<std::uint16_t> words = rgbaWords(picture, options.alpha, options.bitDepth);
            // The size is given in bytes, two for each 16-bit word.
            jxlCheck(JxlEncoderAddImageFrame(settings, &format, words.data(), words.size() * 2), "frame");
        } else {
            const std::vector<std::uint8_t> bytes = rgbaBytes(picture, options.alpha);
            jxlCheck(JxlEncoderAddImageFrame(settings, &format, bytes.data(), bytes.size()), "frame");
        }
    }
    // Closing the input lets ProcessOutput finish the file instead of waiting for more frames.
    JxlEncoderCloseInput(encoder.get());

    // Starts at 4 KiB and doubles whenever the encoder needs room. What is written is kept, and
    // next is rebuilt from the used count because resize may move the buffer. E.g. after 4096
    // bytes are written the buffer grows to 8192, next points at byte 4096, and 4096 bytes are
    // available.
    std::vector<std::uint8_t> out(4096);
    std::uint8_t* next = out.data();
    std::size_t available = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &available);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) throw std::runtime_error("libjxl: encoding failed");
        const std::size_t used = static_cast<std::size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        available = out.size() - used;
    }
    // Only the bytes actually written are returned.
    return std::string(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::size_t>(next - out.data()));
}

// ---------------------------------------------------------------- formats

enum class Format { heic, avif, webp, jxl };

// Gives the names used for test instances and traces; "?" is reached only for a value outside the
// enum.
const char* nameOf(Format format) {
    switch (format) {
        case Format::heic:
            return "heic";
        case Format::avif:
            return "avif";
        case Format::webp:
            return "webp";
        case Format::jxl:
            return "jxl";
    }
    return "?";
}

// Dispatches to the fixture encoder for format; the throw is reached only for a value outside the
// enum.
std::string encode(Format format, const std::vector<Picture>& pictures, const EncodeOptions& options = {}) {
    switch (format) {
        case Format::heic:
            return encodeHeic(pictures, options);
        case Format::avif:
            return encodeAvif(pictures, options);
        case Format::webp:
            return encodeWebP(pictures, options);
        case Format::jxl:
            return encodeJxl(pictures, options);
    }
    throw std::logic_error("format");
}

// Decodes through the engine's source class for the format, the code under test.
DecodedFrame decodeAs(Format format, std::string_view bytes) {
    switch (format) {
        case Format::heic:
            return HEIFSource::decode(bytes);
        case Format::avif:
            return AVIFSource::decode(bytes);
        case Format::webp:
            return WebPSource::decode(bytes);
        case Format::jxl:
            return JXLSource::decode(bytes);
    }
    throw std::logic_error("format");
}

// The same dispatch, to each source's header-only inspection.
SourceInfo inspectAs(Format format, std::string_view bytes) {
    switch (format) {
        case Format::heic:
            return HEIFSource::inspect(bytes);
        case Format::avif:
            return AVIFSource::inspect(bytes);
        case Format::webp:
            return WebPSource::inspect(bytes);
        case Format::jxl:
            return JXLSource::inspect(bytes);
    }
    throw std::logic_error("format");
}

// Lossy codecs at high quality keep flat colours within this.
constexpr int kLossyTolerance = 12;

// Each TEST_P below runs once per format, named by nameOf.
class ModernSourcesFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(ModernSourcesFormatTest, DecodesOpaqueStillWithSizeAndColours) {
    // Default options: 8-bit, opaque, lossy.
    const std::string bytes = encode(GetParam(), {standardQuadrants()});

    const DecodedFrame frame = decodeAs(GetParam(), bytes);
    EXPECT_EQ(frame.image.width, kWidth);
    EXPECT_EQ(frame.image.height, kHeight);
    // An 8-bit source stays 8-bit, and pixels8 holds four bytes per pixel even without alpha: 64 ×
    // 48 × 4 = 12288.
    EXPECT_EQ(frame.image.bitsPerComponent, 8);
    EXPECT_EQ(frame.image.pixels8.size(), std::size_t{kWidth} * kHeight * 4);
    EXPECT_FALSE(frame.image.hasAlphaChannel);
    expectQuadrants(frame.image, kRed, kGreen, kBlue, kWhite, kLossyTolerance);
    // With neither a profile nor code points given, the decoded space must be sRGB.
    EXPECT_EQ(frame.image.colorSpace, ColorSpace::sRGB());

    const SourceInfo info = inspectAs(GetParam(), bytes);
    // Decode and inspect must both report the size, an upright orientation and one frame.
    for (const SourceInfo& reported : {frame.info, info}) {
        EXPECT_EQ(reported.width, kWidth);
        EXPECT_EQ(reported.height, kHeight);
        EXPECT_EQ(reported.orientation, 1);
        EXPECT_EQ(reported.frameCount, 1);
    }
}

TEST_P(ModernSourcesFormatTest, KeepsStraightAlpha) {
    // Half-transparent red must come back as full red with alpha 128, not
    // as the darker premultiplied value.
    const Rgba halfRed{255, 0, 0, 128};
    const Rgba quarterGreen{0, 255, 0, 64};
    const Rgba clear{0, 0, 0, 0};
    // alpha = true gives every encoder a fourth channel.
    const std::string bytes =
        encode(GetParam(), {quadrants(kBlue, halfRed, quarterGreen, clear)}, EncodeOptions{.alpha = true});

    const DecodedFrame frame = decodeAs(GetParam(), bytes);
    EXPECT_TRUE(frame.image.hasAlphaChannel);
    // The decoder must report straight samples, not premultiplied ones.
    EXPECT_FALSE(frame.image.premultiplied);
    const Image& image = frame.image;
    EXPECT_TRUE(near(pixelAt(image, kWidth / 4, kHeight / 4), kBlue, kLossyTolerance));
    EXPECT_TRUE(near(pixelAt(image, kWidth * 3 / 4, kHeight / 4), halfRed, kLossyTolerance));
    // The quarter-alpha green gets 8 more levels of tolerance, 20 in all.
    EXPECT_TRUE(near(pixelAt(image, kWidth / 4, kHeight * 3 / 4), quarterGreen, kLossyTolerance + 8));
    // Only alpha is checked for the clear quadrant.
    EXPECT_NEAR(pixelAt(image, kWidth * 3 / 4, kHeight * 3 / 4).a, 0, 2);
}

TEST_P(ModernSourcesFormatTest, MultiFrameSourcesCountFramesAndDecodeTheFirst) {
    // HEIC holds a collection of images rather than an animation: two will do.
    std::vector<Picture> pictures = {standardQuadrants(), flat(kBlue), flat(kGreen)};
    // Three pictures for the animated formats, two for HEIC.
    if (GetParam() == Format::heic) pictures.pop_back();
    const std::string bytes = encode(GetParam(), pictures);

    const DecodedFrame frame = decodeAs(GetParam(), bytes);
    // The decoded image is the first picture, the quadrants, and not one of the later flat frames.
    expectQuadrants(frame.image, kRed, kGreen, kBlue, kWhite, kLossyTolerance);
    EXPECT_EQ(frame.info.frameCount, static_cast<int>(pictures.size()));
    EXPECT_EQ(inspectAs(GetParam(), bytes).frameCount, static_cast<int>(pictures.size()));
}

TEST_P(ModernSourcesFormatTest, RefusesTruncatedAndEmptyInput) {
    const std::string bytes = encode(GetParam(), {standardQuadrants()});
    // Empty input, the first 12 bytes only, half the file, all but the last byte, and 200 bytes of
    // repeated 0x5A.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"signature only", bytes.substr(0, 12)},
        {"first half", bytes.substr(0, bytes.size() / 2)},
        {"last byte missing", bytes.substr(0, bytes.size() - 1)},
        {"noise", std::string(200, '\x5A')},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        // Decoding must refuse every one of these with decodingFailed.
        expectDecodingFailed([&] { decodeAs(GetParam(), input); });
        // Inspection reads only headers and may accept a cut file, but it
        // must never fail in any other way.
        try {
            // A normal return is allowed here; throwing anything other than decodingFailed is not.
            inspectAs(GetParam(), input);
        } catch (const ImageProcessingError& error) {
            EXPECT_EQ(error.kind(), ImageProcessingError::Kind::decodingFailed);
        }
    }
}

// Rewrites the size every ispe box claims, leaving the rest of the file intact.
std::string withIspe(std::string bytes, std::uint32_t width, std::uint32_t height) {
    // Writes value as 4 big-endian bytes, the way ISO boxes store numbers.
    const auto putBigEndian = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    };
    std::size_t found = 0;
    // Finds each ispe from the start, resuming 4 bytes after the previous match, so a file with
    // several images has every size rewritten; e.g. a fourcc at 300 puts the width at 308–311 and
    // the height at 312–315.
    for (std::size_t at = bytes.find("ispe"); at != std::string::npos; at = bytes.find("ispe", at + 4)) {
        putBigEndian(at + 8, width);  // after the fourcc: version and flags, then width and height
        putBigEndian(at + 12, height);
        ++found;
    }
    // A file without the box would leave the test nothing to check.
    if (found == 0) throw std::runtime_error("no ispe box");
    return bytes;
}

TEST_P(ModernSourcesFormatTest, RefusesHugeDimensionsBeforeDecoding) {
    std::string bytes;
    switch (GetParam()) {
        case Format::heic:
        case Format::avif:
            // 60000 × 60000 passes the per-side limit but not the pixel count.
            bytes = withIspe(encode(GetParam(), {standardQuadrants()}), 60000, 60000);
            break;
        case Format::webp: {
            // A valid animation whose canvas claims 20000 × 20000 around small frames.
            bytes = encodeAnimatedWebP({{standardQuadrants(), 0, 0}, {flat(kBlue), 0, 0}}, kWidth, kHeight);
            const auto putCanvasSide = [&](std::size_t at, std::uint32_t side) {
                // Writes side − 1 as 3 little-endian bytes, the way VP8X stores canvas sizes:
                // 20000 becomes 19999.
                for (int i = 0; i < 3; ++i) bytes[at + i] = static_cast<char>(((side - 1) >> (8 * i)) & 0xFF);
            };
            // Must be the extended VP8X header: its fourcc at 12, the canvas width at 24–26 and
            // the height at 27–29.
            ASSERT_EQ(bytes.substr(12, 4), "VP8X");
            putCanvasSide(24, 20000);
            putCanvasSide(27, 20000);
            break;
        }
        case Format::jxl:
            // A genuine image, only wider than any side we accept.
            bytes = encodeJxl({flat(kRed, 70000, 1)}, EncodeOptions{.lossless = true});
            break;
    }
    // Both calls must refuse, inspection included, since the size is in the header.
    expectDecodingFailed([&] { inspectAs(GetParam(), bytes); });
    expectDecodingFailed([&] { decodeAs(GetParam(), bytes); });
}

// The instances are named heic, avif, webp and jxl.
INSTANTIATE_TEST_SUITE_P(ModernSources, ModernSourcesFormatTest,
                         ::testing::Values(Format::heic, Format::avif, Format::webp, Format::jxl),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// ---------------------------------------------------------------- damage

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Reads 4 bytes, most significant first; the caller keeps at + 4 within bytes.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Top byte first; the cast keeps the low 8 bits of each shift.
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Lowest byte first, the way RIFF stores its sizes.
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// An AV1 size field (LEB128) written in exactly `width` bytes, as the
// format allows, so that a smaller size takes the place of a larger one.
std::string leb128(std::uint32_t value, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i) {
        // Seven bits per byte, lowest group first, with the continuation bit on every byte but the
        // last: 5 in 4 bytes is 0x85 0x80 0x80 0x00. Four bytes hold values below 2^28; higher
        // bits are dropped.
        out.push_back(static_cast<char>(((value >> (7 * i)) & 0x7F) | (i + 1 < width ? 0x80 : 0)));
    }
    return out;
}

// Where the payload of the file's mdat box starts and ends. In these
// one-image files it holds the primary image's coded data alone, last in the
// file.
std::pair<std::size_t, std::size_t> mdatPayload(const std::string& bytes) {
    const std::size_t type = bytes.find("mdat");
    // The 32-bit box size sits just before the type, so an mdat found before offset 4 would have
    // no room for one.
    if (type == std::string::npos || type < 4) throw std::runtime_error("no mdat box");
    // Box start plus box size: e.g. a type at 1000 with size 500 puts the box at 996–1495, so end
    // is 1496 and the payload starts at 1004.
    const std::size_t end = type - 4 + bigEndian32(bytes, type - 4);
    // Both cut helpers rewrite bytes up to the end, so mdat must be the last box.
    if (end != bytes.size()) throw std::runtime_error("mdat is not last");
    return {type + 4, end};
}

// The HEVC slice, the last NAL unit of the image, keeps `kept` of its bytes;
// the rest becomes a filler NAL unit, so every size in the file still
// matches and only the coded picture is short.
std::string withHevcSliceCut(std::string heic, double kept) {
    const auto [begin, end] = mdatPayload(heic);
    // NAL units carry 4-byte big-endian length prefixes; the walk goes from unit to unit until it
    // reaches the one that ends at or past the payload's end.
    std::size_t slice = begin;
    while (slice + 4 + bigEndian32(heic, slice) < end) slice += 4 + bigEndian32(heic, slice);
    const std::uint32_t length = bigEndian32(heic, slice);
    // The last unit must end exactly at the payload's end, or the layout is not the one this
    // helper rewrites.
    if (slice + 4 + length != end) throw std::runtime_error("unexpected NAL layout");
    // E.g. a 1000-byte slice with kept 0.5 keeps 500 bytes. The filler then takes the other 500:
    // its own length field of 496, a 2-byte NAL header, 493 bytes of 0xFF and a final 0x80.
    const auto keep = static_cast<std::uint32_t>(length * kept);
    putBigEndian32(heic, slice, keep);
    const std::size_t filler = slice + 4 + keep;
    // The filler's length covers everything from its header to the payload's end, so no size field
    // elsewhere in the file changes.
    putBigEndian32(heic, filler, static_cast<std::uint32_t>(end - filler - 4));
    heic[filler + 4] = static_cast<char>(38 << 1);  // FD_NUT
    // Second header byte: layer 0, with a temporal id plus one of 1.
    heic[filler + 5] = 1;
    std::fill(heic.begin() + static_cast<std::ptrdiff_t>(filler + 6), heic.end() - 1, '\xFF');
    // The last byte carries the stop bit that ends the filler's payload.
    heic.back() = '\x80';
    return heic;
}

// The AV1 frame OBU, the last of the image, keeps `kept` of its bytes; the
// rest becomes a padding OBU after it.
std::string withAv1FrameCut(std::string avif, double kept) {
    const auto [begin, end] = mdatPayload(avif);
    std::size_t obu = begin;
    for (;;) {
        // In the OBU header, bit 1 says a size field follows, bit 2 adds an extension byte, and
        // bits 3–6 give the type.
        const auto header = static_cast<unsigned char>(avif[obu]);
        const std::size_t sizeField = obu + 1 + ((header >> 2) & 1);  // after the extension byte, if any
        if (((header >> 1) & 1) == 0) throw std::runtime_error("OBU without size");
        std::uint32_t size = 0;
        std::size_t width = 0;
        // Reads the LEB128 size 7 bits at a time until a byte with no top bit; width ends up as
        // the field's length in bytes.
        for (unsigned char byte = 0x80; byte & 0x80; ++width) {
            byte = static_cast<unsigned char>(avif[sizeField + width]);
            size |= std::uint32_t{byte & 0x7Fu} << (7 * width);
        }
        const std::size_t next = sizeField + width + size;
        // Not yet the last OBU, so move on to the next one.
        if (next < end) {
            obu = next;
            continue;
        }
        constexpr int kFrame = 6;
        // The last OBU must be a frame that ends exactly at the payload's end.
        if (next != end || ((header >> 3) & 0x0F) != kFrame)
            throw std::runtime_error("unexpected OBU layout");
        const auto keep = static_cast<std::uint32_t>(size * kept);
        // The new size is written in the field's old width, so nothing after it moves.
        avif.replace(sizeField, width, leb128(keep, width));
        const std::size_t padding = sizeField + width + keep;
        // The padding OBU has a 1-byte header and a 4-byte size, 5 bytes, then its payload. E.g. a
        // 2000-byte frame kept at 0.9 leaves 200 bytes, so the size field says 195: one 0x80 byte
        // and 194 zeros.
        const auto paddingSize = static_cast<std::uint32_t>(end - padding - 5);
        constexpr int kPadding = 15;
        std::string obuPadding(1, static_cast<char>(kPadding << 3 | 2));  // with a size field
        obuPadding += leb128(paddingSize, 4);
        obuPadding += '\x80';  // trailing bits
        obuPadding.resize(end - padding, '\0');
        // Replaces exactly end − padding bytes, so the file keeps its length and the mdat size
        // stays right.
        avif.replace(padding, obuPadding.size(), obuPadding);
        return avif;
    }
}

// The VP8 or VP8L chunk of a simple WebP file keeps `kept` of its bytes; the
// chunk and RIFF sizes are rewritten to match.
std::string withWebPChunkCut(const std::string& webp, double kept) {
    std::uint32_t length = 0;
    // The first chunk's size, little-endian at 16, right after its fourcc at 12; the chunk's data
    // starts at 20.
    for (std::size_t i = 0; i < 4; ++i)
        length |= std::uint32_t{static_cast<unsigned char>(webp[16 + i])} << (8 * i);
    auto keep = static_cast<std::uint32_t>(length * kept);
    // Rounded down to even: e.g. a 3001-byte chunk at 0.9 gives 2700.9, so 2700 bytes are kept.
    keep -= keep % 2;
    std::string cut = webp.substr(0, 20 + keep);
    putLittleEndian32(cut, 16, keep);
    // The RIFF size counts everything after its own 8-byte header: 2720 − 8 = 2712 in that
    // example.
    putLittleEndian32(cut, 4, static_cast<std::uint32_t>(cut.size() - 8));
    return cut;
}

// A JPEG XL container whose codestream box holds `kept` of a codestream and
// says so.
std::string jxlContainerWithCodestreamCut(const std::string& codestream, double kept) {
    // The container's signature box, followed by a 20-byte file-type box, both written as fixed
    // bytes.
    const std::string signature("\0\0\0\x0CJXL \r\n\x87\n", 12);
    const std::string fileType(
        "\0\0\0\x14"
        "ftypjxl \0\0\0\0jxl ",
        20);
    // The cut is made on the bare codestream before boxing, e.g. 90% of a 10000-byte codestream
    // gives 9000 bytes of data.
    const std::string data = codestream.substr(0, static_cast<std::size_t>(codestream.size() * kept));
    std::string box(8, '\0');
    // The jxlc box size includes its own 8-byte header, so it matches exactly the data that
    // follows.
    putBigEndian32(box, 0, static_cast<std::uint32_t>(8 + data.size()));
    box.replace(4, 4, "jxlc");
    return signature + fileType + box + data;
}

// Noise codes to many bytes, so that a cut leaves much of the picture out.
Picture noise() {
    // A fixed seed, so every run makes the same noise.
    Picture picture{kWidth, kHeight, {}};
    std::uint32_t state = 1;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // A linear congruential step; bits 24–31, 16–23 and 8–15 of each state become red, green
        // and blue, and alpha stays 255.
        state = state * 1664525u + 1013904223u;
        picture.pixels.push_back({static_cast<std::uint8_t>(state >> 24),
                                  static_cast<std::uint8_t>(state >> 16),
                                  static_cast<std::uint8_t>(state >> 8), 255});
    }
    return picture;
}

// Every container size agrees with what is there, only the coded picture is
// short: some libraries then hand back a picture with a missing part and
// report success (libheif's own HEVC decoder, dav1d under libavif).
TEST(ModernSourcesDamage, RefusesCodedDataCutShortInsideASoundContainer) {
    // Noise, so the coded data is long and a cut leaves much of the picture unsent.
    const Picture picture = noise();
    struct Case {
        const char* name;
        Format format;
        std::string bytes;
    };
    // Cuts at 50%, 90% and 99% of the coded data, each made by a helper that keeps every size
    // field consistent.
    const Case cases[] = {
        {"HEIC slice cut in half", Format::heic, withHevcSliceCut(encode(Format::heic, {picture}), 0.5)},
        {"HEIC slice missing its last tenth", Format::heic,
         withHevcSliceCut(encode(Format::heic, {picture}), 0.9)},
        {"AVIF frame missing its last tenth", Format::avif,
         withAv1FrameCut(encode(Format::avif, {picture}), 0.9)},
        {"AVIF frame missing its last hundredth", Format::avif,
         withAv1FrameCut(encode(Format::avif, {picture}), 0.99)},
        {"WebP lossy data cut", Format::webp, withWebPChunkCut(encode(Format::webp, {picture}), 0.9)},
        {"WebP lossless data cut", Format::webp,
         withWebPChunkCut(encode(Format::webp, {picture}, {.lossless = true}), 0.9)},
        {"JPEG XL codestream cut inside its box", Format::jxl,
         jxlContainerWithCodestreamCut(encode(Format::jxl, {picture}), 0.9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each must throw decodingFailed even though every size field agrees with what is there.
        expectDecodingFailed([&] { decodeAs(c.format, c.bytes); });
    }
}

// ---------------------------------------------------------------- colour

struct ColourCase {
    // expectedName is the decoded space's name, empty for spaces known only by a profile;
    // expectIcc asks for the exact source profile back; a frames value above 1 makes an animation.
    const char* name;
    Format format;
    EncodeOptions options;
    std::optional<std::string> expectedName;
    bool expectIcc;
    int frames = 1;
};

TEST(ModernSourcesColour, ReportsTheSpaceThePixelsAreIn) {
    // Its tabulated curve matches no named space, so the profile must survive byte for byte.
    const std::vector<std::uint8_t> icc = unusualIccProfile();
    const ColourCase cases[] = {
        {"heic icc", Format::heic, {.icc = icc}, std::nullopt, true},
        {"avif icc", Format::avif, {.icc = icc}, std::nullopt, true},
        {"webp icc", Format::webp, {.icc = icc}, std::nullopt, true},
        {"webp animation icc", Format::webp, {.icc = icc}, std::nullopt, true, 2},
        {"jxl lossless icc", Format::jxl, {.lossless = true, .icc = icc}, std::nullopt, true},
        // Lossy JPEG XL comes out in a space the decoder can produce: sRGB.
        {"jxl lossy icc", Format::jxl, {.icc = icc}, ColorSpace::kSRGBName, false},
        {"heic nclx p3", Format::heic, {.displayP3 = true}, ColorSpace::kDisplayP3Name, false},
        {"avif cicp p3", Format::avif, {.displayP3 = true}, ColorSpace::kDisplayP3Name, false},
        {"jxl encoded p3 lossy", Format::jxl, {.displayP3 = true}, ColorSpace::kDisplayP3Name, false},
        {"jxl encoded p3 lossless",
         Format::jxl,
         {.lossless = true, .displayP3 = true},
         ColorSpace::kDisplayP3Name,
         false},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // frames copies of the quadrant picture, so the WebP animation case gets two.
        const std::vector<Picture> pictures(static_cast<std::size_t>(c.frames), standardQuadrants());
        const DecodedFrame frame = decodeAs(c.format, encode(c.format, pictures, c.options));
        const ColorSpace& space = frame.image.colorSpace;
        // nullopt for the ICC cases, a named space otherwise.
        EXPECT_EQ(space.name, c.expectedName);
        // Every fixture is RGB.
        EXPECT_TRUE(space.isRGB);
        if (c.expectIcc) {
            EXPECT_EQ(space.icc, icc);
        } else {
            // A named space carries no profile bytes.
            EXPECT_TRUE(space.icc.empty());
        }
    }
}

// ---------------------------------------------------------------- depth

TEST(ModernSourcesDepth, DeepSourcesComeOutAsFullRange16Bits) {
    // 10-bit HEIC and AVIF, and 16-bit lossless JPEG XL.
    const std::pair<Format, EncodeOptions> cases[] = {
        {Format::heic, {.bitDepth = 10}},
        {Format::avif, {.bitDepth = 10}},
        {Format::jxl, {.bitDepth = 16, .lossless = true}},
    };
    for (const auto& [format, options] : cases) {
        SCOPED_TRACE(nameOf(format));
        const DecodedFrame frame = decodeAs(format, encode(format, {standardQuadrants()}, options));
        const Image& image = frame.image;
        ASSERT_EQ(image.bitsPerComponent, 16);
        ASSERT_EQ(image.pixels16.size(), std::size_t{kWidth} * kHeight * 4);
        // 16-bit output fills pixels16 only.
        EXPECT_TRUE(image.pixels8.empty());
        // White must reach the top of the 16-bit range, not stop at 1023.
        const std::size_t white = (std::size_t{kHeight} * 3 / 4 * kWidth + kWidth * 3 / 4) * 4;
        // Within 16 eight-bit steps of the top, since 257 is one 8-bit step at 16 bits: at least
        // 65535 − 4112 = 61423 for all four channels, alpha included.
        for (std::size_t c = 0; c < 4; ++c) EXPECT_GE(image.pixels16[white + c], 65535 - 16 * 257) << c;
        // The high-byte view must still give the four colours.
        expectQuadrants(image, kRed, kGreen, kBlue, kWhite, kLossyTolerance);
    }
}

// ---------------------------------------------------------------- orientation

Picture decodeWithLibheif(const std::string& bytes) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    // Reads straight from bytes without copying, so bytes must outlive the context.
    heifCheck(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr));
    heif_image_handle* rawHandle = nullptr;
    heifCheck(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif_image_handle_release);
    heif_image* rawImage = nullptr;
    // Asks libheif for 8-bit interleaved RGBA, with any rotation, mirror and crop already applied
    // by libheif.
    heifCheck(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                nullptr));
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The size comes from the decoded plane, so it is the transformed size.
    Picture picture{heif_image_get_width(image.get(), heif_channel_interleaved),
                    heif_image_get_height(image.get(), heif_channel_interleaved),
                    {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Rows are reached through stride, at 4 bytes per pixel.
            const std::uint8_t* p = plane + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
            picture.pixels.push_back({p[0], p[1], p[2], p[3]});
        }
    }
    return picture;
}

// libavif hands rotation, mirror and crop back to us; libheif applies them
// itself when it reads the same file, so its picture is the reference for
// what our orientation value makes of ours.
TEST(ModernSourcesAvif, RotationMirrorAndCropGiveTheSamePictureAsAReaderThatAppliesThem) {
    const Picture stored = standardQuadrants();
    // x 8, y 4, 40 wide and 36 high: columns 8–47 and rows 4–39, crossing all four quadrants.
    const avifCropRect offCentre{8, 4, 40, 36};
    std::vector<AvifTransforms> cases;
    // Four angles for each of no mirror and the two mirror axes: 12 cases.
    for (const std::optional<int> mirror :
         {std::optional<int>(), std::optional<int>(0), std::optional<int>(1)}) {
        for (int angle = 0; angle < 4; ++angle) cases.push_back({angle, mirror, std::nullopt});
    }
    // Then the crop with a quarter turn and a left/right mirror, and the crop alone: 14 cases in
    // all.
    cases.push_back({1, 1, offCentre});
    cases.push_back({std::nullopt, std::nullopt, offCentre});

    for (const AvifTransforms& transforms : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "irot " << transforms.angle.value_or(-1) << ", imir "
                     << transforms.mirrorMode.value_or(-1) << ", crop " << transforms.crop.has_value());
        // Lossless, so the comparison can use a tolerance of 3.
        const std::string bytes = encodeAvif({stored}, EncodeOptions{.lossless = true}, transforms);
        const DecodedFrame frame = AVIFSource::decode(bytes);
        // The engine hands transforms back as an orientation value; applying it must give what
        // libheif draws.
        const Picture upright = applyExifOrientation(toPicture(frame.image), frame.info.orientation);
        expectSamePicture(upright, decodeWithLibheif(bytes), 3);

        const SourceInfo info = AVIFSource::inspect(bytes);
        // Inspection must agree with decoding on orientation and size.
        EXPECT_EQ(info.orientation, frame.info.orientation);
        EXPECT_EQ(info.width, frame.image.width);
        EXPECT_EQ(info.height, frame.image.height);
    }
}

TEST(ModernSourcesJxl, DecoderAppliesOrientationAndReportsUprightSize) {
    const Picture stored = standardQuadrants();
    // ROTATE_90_CW is the same turn as EXIF orientation 6.
    const std::string bytes = encodeJxl({stored}, EncodeOptions{.lossless = true}, JXL_ORIENT_ROTATE_90_CW);

    const DecodedFrame frame = JXLSource::decode(bytes);
    // The decoder applies the turn itself, so it reports orientation 1.
    EXPECT_EQ(frame.info.orientation, 1);
    // An exact match with the stored picture turned by orientation 6.
    expectSamePicture(toPicture(frame.image), applyExifOrientation(stored, 6), 0);
    const SourceInfo info = JXLSource::inspect(bytes);
    // The upright size: 48 wide and 64 high.
    EXPECT_EQ(info.width, kHeight);
    EXPECT_EQ(info.height, kWidth);
    EXPECT_EQ(info.orientation, 1);
}

// ---------------------------------------------------------------- WebP

TEST(ModernSourcesWebP, FirstAnimationFrameIsPlacedOnATransparentCanvas) {
    // A 32 × 24 red frame at (16, 8) on a 64 × 48 canvas, then two full-canvas frames that
    // decoding the first frame must ignore.
    const std::string bytes = encodeAnimatedWebP(
        {{flat(kRed, 32, 24), 16, 8}, {flat(kBlue), 0, 0}, {flat(kGreen), 0, 0}}, kWidth, kHeight);

    const DecodedFrame frame = WebPSource::decode(bytes);
    EXPECT_EQ(frame.info.frameCount, 3);
    EXPECT_EQ(frame.image.width, kWidth);
    EXPECT_EQ(frame.image.height, kHeight);
    // Even though the frame itself is opaque, the canvas around it is not.
    EXPECT_TRUE(frame.image.hasAlphaChannel);
    const Rgba clear{0, 0, 0, 0};
    // Red spans columns 16–47 and rows 8–31; these two checks are its opposite corners.
    EXPECT_TRUE(near(pixelAt(frame.image, 16, 8), kRed, 0));
    EXPECT_TRUE(near(pixelAt(frame.image, 47, 31), kRed, 0));
    // One pixel to its left, one to its right, one below it, and the canvas corner: all must be
    // transparent.
    EXPECT_TRUE(near(pixelAt(frame.image, 15, 8), clear, 0));
    EXPECT_TRUE(near(pixelAt(frame.image, 48, 31), clear, 0));
    EXPECT_TRUE(near(pixelAt(frame.image, 16, 32), clear, 0));
    EXPECT_TRUE(near(pixelAt(frame.image, 0, 0), clear, 0));
}

// A TIFF structure with one unrelated tag before the orientation tag.
std::vector<std::uint8_t> exifPayload(bool littleEndian, std::uint16_t orientation) {
    std::vector<std::uint8_t> out;
    // Writes width bytes of value in the file's byte order.
    const auto put = [&](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * (littleEndian ? i : width - 1 - i))));
        }
    };
    put(littleEndian ? 0x4949 : 0x4D4D, 2);  // "II" or "MM"
    // 42 follows the byte-order mark in every TIFF header.
    put(42, 2);
    put(8, 4);                                                             // IFD0 straight after the header
    put(2, 2);                                                             // two entries
    // Each IFD entry is 12 bytes: tag, type, count, then 4 bytes of value.
    put(0x0100, 2), put(4, 2), put(1, 4), put(kWidth, 4);                  // ImageWidth, one LONG
    // A SHORT fills only the first 2 value bytes; the other 2 are zero.
    put(0x0112, 2), put(3, 2), put(1, 4), put(orientation, 2), put(0, 2);  // Orientation, one SHORT
    // 8 + 2 + 24 + 4 = 38 bytes in all.
    put(0, 4);                                                             // no further IFD
    return out;
}

TEST(ModernSourcesWebP, ReadsOrientationFromExif) {
    const std::vector<std::uint8_t> littleSix = exifPayload(true, 6);
    // The same structure behind the 6-byte Exif preamble that JPEG APP1 segments carry.
    std::vector<std::uint8_t> withPreamble = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<std::uint8_t> littleEight = exifPayload(true, 8);
    withPreamble.insert(withPreamble.end(), littleEight.begin(), littleEight.end());
    // 24 bytes: the header (8), the count (2) and the first 12-byte entry end at byte 22, so only
    // the orientation entry's tag survives and the value must fall back to 1.
    const std::vector<std::uint8_t> cut(littleSix.begin(), littleSix.begin() + 24);

    const std::pair<const char*, std::pair<std::vector<std::uint8_t>, int>> cases[] = {
        {"little-endian", {littleSix, 6}},
        {"big-endian", {exifPayload(false, 3), 3}},
        {"with APP1 preamble", {withPreamble, 8}},
        {"entry cut short", {cut, 1}},
        {"no Exif", {{}, 1}},
    };
    for (const auto& [name, payloadAndExpected] : cases) {
        SCOPED_TRACE(name);
        const auto& [payload, expected] = payloadAndExpected;
        // With an empty payload and no ICC, the file is a bare bitstream with no EXIF chunk.
        const std::string bytes = encodeStillWebP(standardQuadrants(), {}, payload);
        // Inspection and decoding must read the same value.
        EXPECT_EQ(WebPSource::inspect(bytes).orientation, expected);
        const DecodedFrame frame = WebPSource::decode(bytes);
        EXPECT_EQ(frame.info.orientation, expected);
        // Orientation is left to the caller: the pixels stay as stored.
        EXPECT_EQ(frame.image.width, kWidth);
    }
}

}  // namespace
}  // namespace tessvane

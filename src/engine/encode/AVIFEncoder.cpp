#include "engine/encode/AVIFEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/MemoryBudget.h"
#include "engine/MemoryEstimate.h"
#include "engine/owners/AVIFOwners.h"
#include "engine/encode/ChromaDetail.h"
#include "engine/encode/QualityCurve.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace tessvane::AVIFEncoder {
namespace {

using avif::EncoderPtr;
using avif::ImagePtr;

// Owns the bytes avifEncoderWrite allocates, on every path.
class OutputData {
public:
    OutputData() = default;
    ~OutputData() { avifRWDataFree(&m_data); }
    OutputData(const OutputData&) = delete;
    OutputData& operator=(const OutputData&) = delete;
    avifRWData* get() { return &m_data; }

private:
    avifRWData m_data = AVIF_DATA_EMPTY;
};

[[noreturn]] void fail() {
    throw ImageProcessingError::encodingFailed("AVIF");
}

static_assert(kMaxSide == AVIF_DEFAULT_IMAGE_DIMENSION_LIMIT);

// Readers built on libavif also refuse more pixels than this by default.
bool readersAccept(const Image& image) {
    return image.width <= kMaxSide && image.height <= kMaxSide &&
           image.pixelCount() <= std::int64_t{AVIF_DEFAULT_IMAGE_SIZE_LIMIT};
}

// Quantizer by caller quality, linear between the knots. Each knot is the
// median, over 6 photos, 2 drawings, 3 screenshots and an icon (about 1 MP
// each), of the quantizer whose butteraugli 3-norm distance equals that of
// our JPEG at the same quality (aom speed 6, 4:2:0, min = max quantizer):
//   quality       0.30  0.40  0.50  0.60  0.75  0.85  0.90  0.95
//   JPEG distance 2.10  1.74  1.51  1.35  1.08  0.83  0.71  0.55
//   quantizer     39.5  35.7  32.9  30.1  20.9  11.2   7.8   5.0
//   AVIF / JPEG bytes at that distance
//                 0.33  0.37  0.39  0.41  0.38  0.40  0.43  0.53
// The quantizer 16 that later libavif versions use for quality 75 lands at
// 0.78, well below JPEG 75. The caller never asks for more than 0.99.
constexpr QualityCurve::Knot kQuantizerCurve[] = {
    {0.0, 63},  {0.3, 40}, {0.4, 36}, {0.5, 33}, {0.6, 30}, {0.75, 21},
    {0.85, 11}, {0.9, 8},  {0.95, 5}, {0.99, 2}, {1.0, 2},
};

// aom speed 6, the reference tool's default, at every size: bytes at the same
// distance relative to speed 6 (same images, medians of photos and of
// graphics) were 1.13 to 1.39 at speed 7 (quantizers 20, 28) and 1.27 to
// 1.51 at speed 8 (quantizers 12..36), a price no time saving
// justifies, while speed 6 with two threads codes 24 megapixels in a few
// seconds. Slower speeds would lose to the reference on time.
constexpr int kSpeed = 6;  // the effort tier does not change it

// 4:2:0 against 4:4:4 (the reference tool's default for PNG input) at the
// same distance: median bytes 0.78 to 0.87 on the photos across quantizers
// 12..36, where the chroma planes' bits are better spent on luma. Images
// with sharp coloured detail keep 4:4:4 (see ChromaDetail): there 4:2:0
// stays at a distance of 3.7 whatever the quantizer.
avifPixelFormat yuvFormatFor(const Image& image) {
    return ChromaDetail::needsFullChroma(image) ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420;
}

// Colour: the ICC profile when there is one, otherwise CICP for sRGB. The
// CICP box goes in either way for the matrix and range; with a profile its
// primaries and transfer are left unspecified so the profile alone speaks.
void describeColour(avifImage* picture, const std::optional<std::vector<std::uint8_t>>& icc) {
    picture->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    picture->yuvRange = AVIF_RANGE_FULL;
    if (icc) {
        picture->colorPrimaries = AVIF_COLOR_PRIMARIES_UNSPECIFIED;
        picture->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
        avifImageSetProfileICC(picture, icc->data(), icc->size());
        if (picture->icc.size != icc->size()) fail();
    } else {
        picture->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        picture->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    }
}

ImagePtr makeImage(const Image& image, bool withAlpha, const std::optional<std::vector<std::uint8_t>>& icc) {
    const bool deep = image.bitsPerComponent == 16;
    ImagePtr picture(avifImageCreate(static_cast<std::uint32_t>(image.width),
                                     static_cast<std::uint32_t>(image.height), deep ? 10 : 8,
                                     yuvFormatFor(image)));
    if (!picture) fail();
    describeColour(picture.get(), icc);

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture.get());
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = deep ? 16 : 8;
    rgb.ignoreAlpha = withAlpha ? AVIF_FALSE : AVIF_TRUE;
    rgb.alphaPremultiplied = AVIF_FALSE;
    // libavif only reads the samples of an RGB image it converts from.
    rgb.pixels = deep ? reinterpret_cast<std::uint8_t*>(const_cast<std::uint16_t*>(image.pixels16.data()))
                      : const_cast<std::uint8_t*>(image.pixels8.data());
    rgb.rowBytes = static_cast<std::uint32_t>(image.width) * 4 * (deep ? 2 : 1);
    if (avifImageRGBToYUV(picture.get(), &rgb) != AVIF_RESULT_OK) fail();
    return picture;
}

}  // namespace

int quantizer(double quality) {
    return static_cast<int>(std::lround(QualityCurve::valueAt(kQuantizerCurve, quality)));
}

std::string encode(const Image& image, bool withAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   const Settings& settings) {
    if (!image.hasConsistentSamples() || !readersAccept(image) || (icc && icc->empty())) fail();
    // libavif 0.11 aborts the process when its own allocator gets nothing
    // (its YUV planes, for one); libaom reports failure cleanly. Under an
    // address-space limit, where allocations really fail, the room the two
    // will need is looked for first so that a too-large image fails like
    // any other allocation.
    if (!MemoryLimits::addressSpaceAvailable(MemoryEstimate::avifEncoderBytes(image.pixelCount()))) {
        throw std::bad_alloc();
    }
    ImagePtr picture = makeImage(image, withAlpha, icc);

    EncoderPtr encoder(avifEncoderCreate());
    if (!encoder) fail();
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    // This encode's share of the cores: the caller runs files in parallel
    // and sized the share so that the two together fill the machine.
    encoder->maxThreads = std::max(1, settings.threads);
    encoder->speed = kSpeed;
    const int q = quantizer(settings.quality);
    encoder->minQuantizer = q;
    encoder->maxQuantizer = q;
    // The same step for the alpha plane: an edge blurred by a coarse alpha
    // shows as a halo on any background, and masks cost little to code.
    encoder->minQuantizerAlpha = q;
    encoder->maxQuantizerAlpha = q;

    OutputData output;
    if (avifEncoderWrite(encoder.get(), picture.get(), output.get()) != AVIF_RESULT_OK ||
        output.get()->size == 0) {
        fail();
    }
    return {reinterpret_cast<const char*>(output.get()->data), output.get()->size};
}

}  // namespace tessvane::AVIFEncoder

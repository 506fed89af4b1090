#include "engine/MemoryEstimate.h"

#include "engine/decode/ImageDecoder.h"
#include "engine/ImageProcessingError.h"
#include "engine/decode/AVIFSource.h"
#include "engine/decode/HEIFSource.h"
#include "engine/decode/JPEGSource.h"
#include "engine/decode/JXLSource.h"
#include "engine/decode/PNGSource.h"
#include "engine/decode/WebPSource.h"

#include <cmath>
#include <exception>

namespace tessvane::MemoryEstimate {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

struct Row {
    double bytesPerPixel;      // beyond the source bytes
    std::uint64_t fixedBytes;  // beyond an idle process with its worker thread
};

// Measured with bench/memory-profile.sh: tessvane-cli --jobs 1 (two codec
// threads), one file at a time, on square synthetic sources of 1, 4, 16 and
// 64 megapixels (photo-like and flat PNGs, 16-bit photo-like PNGs, photo
// JPEGs at quality 92 for the JPEG XL repack) at qualities 75 and 95, which
// between them take every path: PNG palette and lossless, WebP and JPEG XL
// lossy and lossless, the repack. Two peaks per run: the maximum resident
// set (/usr/bin/time -v) and the address space (VmPeak), each less the
// source file and less the idle process (15 MiB resident; 222 MiB mapped
// once the worker thread has its stack and malloc arena). VmPeak errs high:
// the smallest prlimit --as that still succeeds was 30 to 50 MiB below it
// (310 against 356 MiB for a 16 MP photo to JPEG).
//
// Bytes per pixel: the worst of the two counts over the runs of 16 MP and
// more. Fixed bytes: what the worst run of any size needs on top of that
// (never less than 16 MiB, for the libraries' tables and small buffers).
//
//   output  B/px  from                               fixed    from
//   png     12    RSS 11.9, 16-bit photo 64 MP q75    72 MiB  RSS 66, photo 4 MP q75 (palette
//                 (AS 11.0)                                   quantiser's fixed-size tables)
//   jpeg    15    RSS 15.0, 16-bit photo 64 MP         16 MiB  floor (every run under the line)
//                 (8-bit photo: 12.3)
//   heic    38    AS 37.7, 16-bit photo 16 MP         184 MiB  AS 182, photo 1 MP (x265's pool
//                 (RSS 28.6; 8-bit photo: AS 36.0)            threads: stacks and arenas)
//   avif    36    AS 35.8, 16-bit photo 16 MP          64 MiB  AS 62.5, photo 1 MP q95 (aom's
//                 (RSS 27.6; 8-bit photo: AS 33.2)            threads)
//   webp    22    AS 22.0, flat 64 MP (lossless)       16 MiB  floor
//                 (RSS 17.0; photo lossy: 10.6)
//   jxl     233   AS 232.8, flat 64 MP (lossless,      48 MiB  AS 43.2, flat 1 MP
//                 effort 5; RSS 169.4)
//
// JPEG XL by path, for the checks its encoder makes (B/px, address space,
// 64 MP): lossless 233 (RSS 169), lossy 70 (RSS 47), the repack of a JPEG
// 54 (RSS 18; 60 at 16 MP). Effort does not change the lossless figure
// much: 221 at effort 6 (4 MP), 231 at effort 5 (16 MP). The source format
// matters far less than the output: a 16-bit source adds about 3 B/px to
// JPEG's figure and 2 to HEIC's and AVIF's, and is included above.
constexpr std::uint64_t kMinimumFixedBytes = 16 * kMiB;
constexpr double kJxlLosslessBytesPerPixel = 233;
constexpr double kJxlLossyBytesPerPixel = 70;
constexpr double kJxlTranscodeBytesPerPixel = 60;
constexpr std::uint64_t kJxlFixedBytes = 48 * kMiB;
constexpr double kAvifBytesPerPixel = 36;
constexpr std::uint64_t kAvifFixedBytes = 64 * kMiB;

constexpr Row rowFor(ImageFormat output) {
    switch (output) {
        case ImageFormat::png:
            return {12, 72 * kMiB};
        case ImageFormat::jpeg:
            return {15, kMinimumFixedBytes};
        case ImageFormat::heic:
            return {38, 184 * kMiB};
        case ImageFormat::avif:
            return {kAvifBytesPerPixel, kAvifFixedBytes};
        case ImageFormat::webp:
            return {22, kMinimumFixedBytes};
        case ImageFormat::jxl:
            // The header cannot tell a photo (lossy) from a graphic (lossless):
            // the lossless figure stands for both.
            return {kJxlLosslessBytesPerPixel, kJxlFixedBytes};
    }
    return {kJxlLosslessBytesPerPixel, kJxlFixedBytes};
}

std::uint64_t perPixel(std::int64_t pixels, double bytesPerPixel) {
    if (pixels <= 0) return 0;
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(pixels) * bytesPerPixel));
}

SourceInfo inspectHeader(ImageFormat source, std::string_view fileData) {
    switch (source) {
        case ImageFormat::png:
            return PNGSource::inspect(fileData);
        case ImageFormat::jpeg:
            return JPEGSource::inspect(fileData);
        case ImageFormat::heic:
            return HEIFSource::inspect(fileData);
        case ImageFormat::avif:
            return AVIFSource::inspect(fileData);
        case ImageFormat::webp:
            return WebPSource::inspect(fileData);
        case ImageFormat::jxl:
            return JXLSource::inspect(fileData);
    }
    throw ImageProcessingError::decodingFailed();
}

}  // namespace

std::uint64_t peakBytes(std::int64_t pixels, std::uint64_t sourceBytes, ImageFormat output) {
    const Row row = rowFor(output);
    return row.fixedBytes + perPixel(pixels, row.bytesPerPixel) + sourceBytes;
}

std::optional<std::uint64_t> peakBytes(std::string_view fileData, ImageFormat output) {
    const std::optional<ImageFormat> source = ImageDecoder::sniffFormat(fileData);
    if (!source) return std::nullopt;
    try {
        const SourceInfo header = inspectHeader(*source, fileData);
        if (header.width <= 0 || header.height <= 0) return std::nullopt;
        const auto pixels = static_cast<std::int64_t>(header.width) * header.height;
        return peakBytes(pixels, fileData.size(), output);
    } catch (const std::exception&) {
        // Whatever the header's codec throws (a damaged file, a library's own
        // error, no memory for its parser), the decoder will meet it too.
        return std::nullopt;
    }
}

// What the encoders still need once they hold the picture: the whole
// compression's figure less the 8-bit RGBA buffer (JPEG XL) or the decoded
// image and its straight-alpha copy (AVIF) already in memory.
std::uint64_t jxlEncoderBytes(std::int64_t pixels, bool lossless) {
    return kJxlFixedBytes +
           perPixel(pixels, (lossless ? kJxlLosslessBytesPerPixel : kJxlLossyBytesPerPixel) - 4);
}

std::uint64_t jxlTranscodeBytes(std::int64_t pixels) {
    return kJxlFixedBytes + perPixel(pixels, kJxlTranscodeBytesPerPixel);
}

std::uint64_t avifEncoderBytes(std::int64_t pixels) {
    return kAvifFixedBytes + perPixel(pixels, kAvifBytesPerPixel - 8);
}

}  // namespace tessvane::MemoryEstimate

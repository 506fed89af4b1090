#include "engine/SourceLimits.h"
#include "engine/decode/ImageDecoder.h"

#include "common/AtomicFile.h"
#include "engine/decode/AVIFSource.h"
#include "engine/decode/HEIFSource.h"
#include "engine/decode/JPEGSource.h"
#include "engine/decode/JXLSource.h"
#include "engine/decode/PNGSource.h"
#include "engine/decode/WebPSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <utility>

namespace tessvane {
namespace {

// Enough of a file's start for every signature, including an ISO-BMFF ftyp
// box with a long list of compatible brands.
constexpr std::size_t kSniffBytes = 4096;

std::uint64_t bigEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

bool isAVIFBrand(std::string_view brand) { return brand == "avif" || brand == "avis"; }

bool isHEICBrand(std::string_view brand) {
    // HEVC-coded brands only: mif1/msf1 alone say "some HEIF", which may hold
    // any codec and is not a HEIC file.
    constexpr std::array<std::string_view, 8> kBrands = {"heic", "heix", "hevc", "hevx",
                                                         "heim", "heis", "hevm", "hevs"};
    return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end();
}

// An ISO-BMFF file starts with an ftyp box: size, "ftyp", major brand, minor
// version, compatible brands. The first brand (major, then compatible ones in
// order) that names AVIF or HEIC decides.
std::optional<ImageFormat> sniffISOBMFF(std::string_view bytes) {
    if (bytes.size() < 16 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
    std::uint64_t boxSize = bigEndian(bytes, 0, 4);
    std::uint64_t headerSize = 8;
    if (boxSize == 1) {
        if (bytes.size() < 24) return std::nullopt;
        boxSize = bigEndian(bytes, 8, 8);
        headerSize = 16;
    } else if (boxSize == 0) {
        boxSize = bytes.size();  // the box runs to the end of the file
    }
    if (boxSize < headerSize + 8) return std::nullopt;
    // A sniffing prefix may stop inside the box: read what there is.
    const std::uint64_t end = std::min<std::uint64_t>(boxSize, bytes.size());
    if (end < headerSize + 8) return std::nullopt;

    std::vector<std::uint64_t> brandOffsets = {headerSize};
    for (std::uint64_t offset = headerSize + 8; offset + 4 <= end; offset += 4) brandOffsets.push_back(offset);
    for (const std::uint64_t offset : brandOffsets) {
        const std::string_view brand = bytes.substr(static_cast<std::size_t>(offset), 4);
        if (isAVIFBrand(brand)) return ImageFormat::avif;
        if (isHEICBrand(brand)) return ImageFormat::heic;
    }
    return std::nullopt;
}


// Where stored pixel (x, y) lands in the upright image, as the index
// origin + x * stepX + y * stepY; w and h are the stored width and height.
struct Placement {
    std::int64_t origin;
    std::int64_t stepX;
    std::int64_t stepY;
};

Placement placement(int orientation, std::int64_t w, std::int64_t h) {
    switch (orientation) {
    case 2:  // mirrored horizontally
        return {w - 1, -1, w};
    case 3:  // rotated 180°
        return {(h - 1) * w + w - 1, -1, -w};
    case 4:  // mirrored vertically
        return {(h - 1) * w, 1, -w};
    case 5:  // transposed; from here on the upright image is h wide
        return {0, h, 1};
    case 6:  // needs a quarter turn clockwise
        return {h - 1, h, -1};
    case 7:  // transversed
        return {(w - 1) * h + h - 1, -h, -1};
    case 8:  // needs a quarter turn counter-clockwise
        return {(w - 1) * h, -h, 1};
    default:
        return {0, 1, w};
    }
}

template <typename Sample>
std::vector<Sample> reorient(const std::vector<Sample>& source, int width, int height, int orientation) {
    const Placement p = placement(orientation, width, height);
    std::vector<Sample> result(source.size());
    const Sample* in = source.data();
    for (std::int64_t y = 0; y < height; ++y) {
        std::int64_t target = p.origin + y * p.stepY;
        for (std::int64_t x = 0; x < width; ++x, in += 4, target += p.stepX) {
            std::memcpy(result.data() + target * 4, in, 4 * sizeof(Sample));
        }
    }
    return result;
}

// For area averaging along one axis: the (at most two) destination cells a
// source pixel overlaps, with the overlap as weight. Lengths are measured in
// units of 1 / sourceLength destination pixels so that the boundaries are
// exact integers.
struct Coverage {
    int first = 0;
    double firstWeight = 0;
    double secondWeight = 0;  // for cell first + 1; 0 when the pixel fits in one cell
};

std::vector<Coverage> axisCoverage(int sourceLength, int targetLength) {
    std::vector<Coverage> coverage(static_cast<std::size_t>(sourceLength));
    const auto source = static_cast<std::int64_t>(sourceLength);
    const auto target = static_cast<std::int64_t>(targetLength);
    for (std::int64_t i = 0; i < source; ++i) {
        const std::int64_t start = i * target;
        const std::int64_t end = start + target;
        const std::int64_t cell = start / source;
        const std::int64_t boundary = (cell + 1) * source;
        Coverage& c = coverage[static_cast<std::size_t>(i)];
        c.first = static_cast<int>(cell);
        if (end <= boundary) {
            c.firstWeight = static_cast<double>(target);
        } else {
            c.firstWeight = static_cast<double>(boundary - start);
            c.secondWeight = static_cast<double>(end - boundary);
        }
    }
    return coverage;
}

// Box-filter reduction. Each destination pixel averages exactly the source
// area it covers, so fine detail turns into its mean instead of aliasing.
// With straight alpha, colours are weighted by their alpha: the invisible
// colour of transparent pixels must not bleed into the visible ones.
template <typename Sample>
std::vector<Sample> shrink(const std::vector<Sample>& source, int width, int height, int targetWidth,
                           int targetHeight, bool weightByAlpha) {
    constexpr Sample kMaxSample = std::numeric_limits<Sample>::max();
    constexpr double kMax = kMaxSample;
    constexpr std::size_t kSums = 6;  // r, g, b (weighted), colour weight, alpha, area
    const std::vector<Coverage> columns = axisCoverage(width, targetWidth);
    const std::vector<Coverage> rows = axisCoverage(height, targetHeight);
    const auto tw = static_cast<std::size_t>(targetWidth);

    std::vector<Sample> result(tw * static_cast<std::size_t>(targetHeight) * 4);
    std::vector<double> reduced(tw * kSums);
    std::vector<double> current(tw * kSums);
    std::vector<double> next(tw * kSums);
    int currentRow = 0;

    const auto emit = [&](int row, const std::vector<double>& sums) {
        Sample* out = result.data() + static_cast<std::size_t>(row) * tw * 4;
        for (std::size_t x = 0; x < tw; ++x, out += 4) {
            const double* s = sums.data() + x * kSums;
            const auto toSample = [](double value) {
                return static_cast<Sample>(std::min(value + 0.5, static_cast<double>(kMaxSample)));
            };
            for (std::size_t c = 0; c < 3; ++c) out[c] = s[3] > 0 ? toSample(s[c] / s[3]) : Sample{0};
            out[3] = s[5] > 0 ? toSample(s[4] / s[5]) : Sample{0};
        }
    };

    const Sample* in = source.data();
    for (int y = 0; y < height; ++y) {
        std::fill(reduced.begin(), reduced.end(), 0.0);
        for (int x = 0; x < width; ++x, in += 4) {
            const Coverage& column = columns[static_cast<std::size_t>(x)];
            const double colourWeight = weightByAlpha ? in[3] / kMax : 1.0;
            const double values[kSums] = {in[0] * colourWeight, in[1] * colourWeight, in[2] * colourWeight,
                                          colourWeight,         static_cast<double>(in[3]), 1.0};
            double* first = reduced.data() + static_cast<std::size_t>(column.first) * kSums;
            for (std::size_t k = 0; k < kSums; ++k) first[k] += values[k] * column.firstWeight;
            if (column.secondWeight > 0) {
                double* second = first + kSums;
                for (std::size_t k = 0; k < kSums; ++k) second[k] += values[k] * column.secondWeight;
            }
        }
        const Coverage& row = rows[static_cast<std::size_t>(y)];
        while (row.first > currentRow) {
            emit(currentRow++, current);
            std::swap(current, next);
            std::fill(next.begin(), next.end(), 0.0);
        }
        for (std::size_t k = 0; k < reduced.size(); ++k) {
            current[k] += reduced[k] * row.firstWeight;
            next[k] += reduced[k] * row.secondWeight;
        }
    }
    while (currentRow < targetHeight) {
        emit(currentRow++, current);
        std::swap(current, next);
        std::fill(next.begin(), next.end(), 0.0);
    }
    return result;
}

// A copy whose longest side is at most maxPixelSize, keeping the aspect
// ratio; never enlarged.
Image thumbnail(const Image& image, int maxPixelSize) {
    if (!image.hasConsistentSamples() || maxPixelSize < 1) throw ImageProcessingError::decodingFailed();
    const int longest = std::max(image.width, image.height);
    if (longest <= maxPixelSize) return image;
    const auto scaled = [&](int side) {
        const auto rounded = (static_cast<std::int64_t>(side) * maxPixelSize + longest / 2) / longest;
        return static_cast<int>(std::max<std::int64_t>(rounded, 1));
    };
    Image result;
    result.width = image.width == longest ? maxPixelSize : scaled(image.width);
    result.height = image.height == longest ? maxPixelSize : scaled(image.height);
    result.bitsPerComponent = image.bitsPerComponent;
    result.hasAlphaChannel = image.hasAlphaChannel;
    result.premultiplied = image.premultiplied;
    result.colorSpace = image.colorSpace;
    const bool weightByAlpha = image.hasAlphaChannel && !image.premultiplied;
    if (image.bitsPerComponent == 16) {
        result.pixels16 = shrink(image.pixels16, image.width, image.height, result.width, result.height,
                                 weightByAlpha);
    } else {
        result.pixels8 = shrink(image.pixels8, image.width, image.height, result.width, result.height,
                                weightByAlpha);
    }
    return result;
}

// previewSize > 0 lets a codec decode at a reduced size that still covers it.
DecodedFrame decodeFirstFrame(ImageFormat format, std::string_view bytes, int previewSize,
                              const CallOptions& options) {
    switch (format) {
    case ImageFormat::png:
        return PNGSource::decode(bytes, options);
    case ImageFormat::jpeg:
        return previewSize > 0 ? JPEGSource::decodeForPreview(bytes, previewSize) : JPEGSource::decode(bytes, options);
    case ImageFormat::heic:
        return HEIFSource::decode(bytes, options);
    case ImageFormat::avif:
        return AVIFSource::decode(bytes, options);
    case ImageFormat::webp:
        return WebPSource::decode(bytes, options);
    case ImageFormat::jxl:
        return JXLSource::decode(bytes, options);
    }
    throw ImageProcessingError::decodingFailed();
}

// Codec libraries and the standard library may fail with their own
// exceptions; callers only ever see decodingFailed. Running out of memory is
// left as it is, since the pipeline reports that one separately.
template <typename Operation>
auto asDecodingFailure(Operation&& operation) {
    try {
        return operation();
    } catch (const ImageProcessingError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw ImageProcessingError::decodingFailed();
    }
}

Image uprightThumbnail(const DecodedFrame& frame, int maxPixelSize) {
    const Image small = thumbnail(frame.image, maxPixelSize);
    std::optional<Image> upright = ImageDecoder::applyOrientation(frame.info.orientation, small);
    if (!upright) throw ImageProcessingError::decodingFailed();
    return std::move(*upright);
}

std::optional<std::string> readSource(const std::filesystem::path& path) {
    std::error_code error;
    return readWholeFile(path, kMaxSourceBytes, error);
}

}  // namespace

namespace ImageDecoder {

std::optional<ImageFormat> sniffFormat(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
    if (bytes.starts_with("\xff\xd8\xff"sv)) return ImageFormat::jpeg;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
        return ImageFormat::webp;
    }
    if (bytes.starts_with("\xff\x0a"sv) || bytes.starts_with("\0\0\0\x0cJXL \r\n\x87\n"sv)) {
        return ImageFormat::jxl;
    }
    return sniffISOBMFF(bytes);
}

DecodedSource decodeCGImageSource(std::string_view fileData, const CallOptions& options) {
    return asDecodingFailure([&] {
        const std::optional<ImageFormat> format = sniffFormat(fileData);
        if (!format) throw ImageProcessingError::decodingFailed();
        DecodedFrame frame = decodeFirstFrame(*format, fileData, 0, options);
        if (!frame.image.hasConsistentSamples()) throw ImageProcessingError::decodingFailed();
        DecodedSource source{*format, {}};
        const int orientation = frame.info.orientation;
        std::optional<Image> upright;
        if (orientation >= 2 && orientation <= 8) upright = applyOrientation(orientation, frame.image);
        // A rotation that cannot be drawn still leaves a usable image.
        source.image = upright ? std::move(*upright) : std::move(frame.image);
        return source;
    });
}

LightDecodedImage inspect(std::string_view bytes, std::int64_t fileSizeBytes) {
    return asDecodingFailure([&] {
        const std::optional<ImageFormat> format = sniffFormat(bytes);
        if (!format) throw ImageProcessingError::decodingFailed();
        const DecodedFrame frame = decodeFirstFrame(*format, bytes, kThumbnailMaxPixelSize, CallOptions());
        LightDecodedImage result;
        result.format = *format;
        // A reduced decode is smaller than the file: the size comes from the
        // codec's report of what is stored.
        result.pixelWidth = frame.info.width > 0 ? frame.info.width : frame.image.width;
        result.pixelHeight = frame.info.height > 0 ? frame.info.height : frame.image.height;
        if (frame.info.orientation >= 5 && frame.info.orientation <= 8) {
            std::swap(result.pixelWidth, result.pixelHeight);
        }
        if (result.pixelWidth <= 0 || result.pixelHeight <= 0) throw ImageProcessingError::decodingFailed();
        result.fileSizeBytes = fileSizeBytes;
        result.frameCount = std::max(frame.info.frameCount, 1);
        result.thumbnail = uprightThumbnail(frame, kThumbnailMaxPixelSize);
        return result;
    });
}

LightDecodedImage inspect(const std::filesystem::path& path) {
    const std::optional<std::string> data = readSource(path);
    if (!data) throw ImageProcessingError::decodingFailed();
    return inspect(*data, static_cast<std::int64_t>(data->size()));
}

std::optional<Image> loadPreview(std::string_view data, int maxPixelSize) {
    try {
        if (maxPixelSize < 1) return std::nullopt;
        const std::optional<ImageFormat> format = sniffFormat(data);
        if (!format) return std::nullopt;
        return uprightThumbnail(decodeFirstFrame(*format, data, maxPixelSize, CallOptions()), maxPixelSize);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Image> loadPreview(const std::filesystem::path& path, int maxPixelSize) {
    try {
        const std::optional<std::string> data = readSource(path);
        if (!data) return std::nullopt;
        return loadPreview(std::string_view(*data), maxPixelSize);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Image> applyOrientation(int orientation, const Image& image) {
    if (orientation < 2 || orientation > 8) return image;
    if (!image.hasConsistentSamples()) return std::nullopt;
    try {
        Image result;
        const bool transposed = orientation >= 5;
        result.width = transposed ? image.height : image.width;
        result.height = transposed ? image.width : image.height;
        result.bitsPerComponent = image.bitsPerComponent;
        result.hasAlphaChannel = image.hasAlphaChannel;
        result.premultiplied = image.premultiplied;
        result.colorSpace = image.colorSpace;
        if (image.bitsPerComponent == 16) {
            result.pixels16 = reorient(image.pixels16, image.width, image.height, orientation);
        } else {
            result.pixels8 = reorient(image.pixels8, image.width, image.height, orientation);
        }
        return result;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace ImageDecoder

std::optional<ImageFormat> detectImageFormat(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string head(kSniffBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return ImageDecoder::sniffFormat(head);
}

}  // namespace tessvane

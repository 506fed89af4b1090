#include "engine/ImageCompressor.h"

#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/LocalizedError.h"
#include "common/Paths.h"
#include "engine/FileErrors.h"
#include "engine/plan/EncodingStrategy.h"
#include "engine/analyze/ImageAnalyzer.h"
#include "engine/decode/ImageDecoder.h"
#include "engine/encode/JXLEncoder.h"
#include "engine/MemoryBudget.h"
#include "engine/MemoryEstimate.h"
#include "engine/encode/NativeImageIOEncoder.h"
#include "engine/encode/WebPEncoder.h"
#include "engine/decode/JPEGSource.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/decode/RGBABuffer.h"

#include <new>

namespace tessvane::ImageCompressor {
namespace {

std::string outOfMemoryText() {
    return Localization::format("error.outOfMemory", "Mémoire insuffisante pour traiter l'image.");
}

bool isSinglePathComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::int64_t fileSize(const std::string& path) { return regularFileSize(path); }

std::string defaultOutputFilename(const std::string& path, ImageFormat format) {
    return baseNameWithoutExtension(path) + "." + std::string(fileExtension(format));
}

namespace {

// The palette PNG, or the lossless one when any step of the palette path
// fails: a PNG output is always possible from a decoded image.
std::string encodePaletteOrLossless(const RGBABuffer& rgba, const EncodingPlan& plan) {
    try {
        return PNGQuantEncoder::encodePalette(rgba, plan);
    } catch (const std::exception&) {
        return PNGQuantEncoder::encodeLossless(rgba, plan);
    }
}

std::string encodePNGPrimary(const RGBABuffer& rgba, const EncodingPlan& plan) {
    return plan.losslessFirst ? PNGQuantEncoder::encodeLossless(rgba, plan) : encodePaletteOrLossless(rgba, plan);
}

std::string encodePNGAlternative(const RGBABuffer& rgba, const EncodingPlan& plan) {
    return plan.alternativeIsLossless ? PNGQuantEncoder::encodeLossless(rgba, plan)
                                      : encodePaletteOrLossless(rgba, plan);
}

bool usesPlatformEncoder(ImageFormat format) {
    return format == ImageFormat::jpeg || format == ImageFormat::heic || format == ImageFormat::avif;
}

EncodingPlan alternativePlan(const EncodingPlan& plan) {
    EncodingPlan alternative = plan;
    alternative.mode = plan.alternativeIsLossless ? EncodingPlan::Mode::lossless()
                                                  : EncodingPlan::Mode::lossy(plan.alternativeQuality);
    return alternative;
}

}  // namespace

std::optional<std::string> repackJPEGAsJXL(std::string_view fileData) {
    try {
        // libjxl's own JPEG parser takes a file whose scans stop early (or a
        // progressive one cut after any scan) and repacks the damage
        // faithfully. Reading every scan with libjpeg first refuses what the
        // decoder would refuse, at the cost of entropy decoding alone; the
        // effort only needs the size it reports.
        const SourceInfo header = JPEGSource::verify(fileData);
        const auto pixels = static_cast<std::int64_t>(header.width) * header.height;
        return JXLEncoder::transcodeJPEG(fileData, EncodingStrategy::effortTier(pixels) + 5);
    } catch (const ImageProcessingError&) {
        return std::nullopt;
    }
}

std::string encode(std::string_view fileData, ImageFormat format, double quality) {
    return encode(fileData, format, quality, std::stop_token());
}

std::string encode(std::string_view fileData, ImageFormat format, double quality, const std::stop_token& stop) {
    const auto checkpoint = [&] {
        if (stop.stop_requested()) throw CompressionStopped();
    };
    // A JPEG at high quality going to JPEG XL is repacked losslessly: smaller
    // than a new encode and free of generation loss. The caller's quality
    // decides, not the planned one. It is tried before the pixels are
    // decoded; whatever it refuses takes the usual path below, where a
    // damaged file fails in the decoder like any source.
    if (format == ImageFormat::jxl && quality >= 90 &&
        ImageDecoder::sniffFormat(fileData) == ImageFormat::jpeg) {
        if (auto repacked = repackJPEGAsJXL(fileData)) return *repacked;
    }

    checkpoint();
    DecodedSource source = ImageDecoder::decodeCGImageSource(fileData);
    checkpoint();
    std::optional<RGBABuffer> rgba(std::in_place, source.image);
    const bool hasAlpha = rgba->hasAlpha;
    const ImageCharacteristics characteristics = ImageAnalyzer::analyze(*rgba);
    const EncodingPlan plan = EncodingStrategy::plan(characteristics, format, quality);
    checkpoint();

    // Each encoder gets one picture: the platform-style encoders the decoded
    // image, the others the 8-bit buffer. The other one is released before
    // encoding to keep the peak memory down.
    if (usesPlatformEncoder(format)) {
        rgba.reset();
        return NativeImageIOEncoder::encode(source.image, hasAlpha, format, plan);
    }
    source.image = Image{};

    std::string primary;
    switch (format) {
    case ImageFormat::png:
        primary = encodePNGPrimary(*rgba, plan);
        break;
    case ImageFormat::webp:
        primary = WebPEncoder::encode(*rgba, plan, characteristics);
        break;
    case ImageFormat::jxl:
        primary = JXLEncoder::encode(*rgba, hasAlpha, plan);
        break;
    default:
        throw ImageProcessingError::encodingFailed(std::string(displayName(format)));
    }

    if (plan.skipAlternative) return primary;
    checkpoint();
    try {
        const EncodingPlan second = alternativePlan(plan);
        std::string alternative;
        switch (format) {
        case ImageFormat::png:
            alternative = encodePNGAlternative(*rgba, plan);
            break;
        case ImageFormat::webp:
            alternative = WebPEncoder::encode(*rgba, second, characteristics);
            break;
        case ImageFormat::jxl:
            alternative = JXLEncoder::encode(*rgba, hasAlpha, second);
            break;
        default:
            return primary;
        }
        // On a tie the primary stays.
        if (alternative.size() < primary.size()) return alternative;
    } catch (const std::exception&) {
        // A failed second candidate costs nothing: the primary stands.
    }
    return primary;
}

std::string encodeFile(const std::string& path, ImageFormat format, double quality) {
    std::error_code readError;
    const std::optional<std::string> data = readWholeFile(path, kMaxSourceBytes, readError);
    if (!data) throw FileAccessError(readErrorText(readError, path));
    return encode(*data, format, quality);
}

ImageCompressionResult writeOutput(const std::string& path, std::int64_t originalSizeBytes,
                                   std::string_view encoded,
                                   const std::filesystem::path& destinationFolder, ImageFormat format,
                                   const std::optional<std::string>& destinationFilename) {
    const std::string name = destinationFilename.value_or(defaultOutputFilename(path, format));
    // The name must stay one component of the folder: a caller-supplied
    // "../x" or "a/b" would write outside the destination.
    if (!isSinglePathComponent(name)) {
        return ImageCompressionResult::failure(
            path, originalSizeBytes,
            writeErrorText(std::make_error_code(std::errc::invalid_argument), destinationFolder, name));
    }
    const std::filesystem::path destination = destinationFolder / name;
    std::error_code error;
    if (!writeFileAtomically(destination, encoded, error)) {
        return ImageCompressionResult::failure(path, originalSizeBytes,
                                               writeErrorText(error, destinationFolder, name));
    }
    return ImageCompressionResult::success(path, originalSizeBytes,
                                           static_cast<std::int64_t>(encoded.size()),
                                           destination.string());
}

ImageCompressionResult compress(const std::string& path, const std::filesystem::path& destinationFolder,
                                ImageFormat format, double quality,
                                const std::optional<std::string>& destinationFilename,
                                const CompressOptions& options) {
    const std::stop_token& stop = options.stopToken;
    if (stop.stop_requested()) return ImageCompressionResult::cancellation(path, fileSize(path));
    std::error_code readError;
    const std::optional<std::string> data = readWholeFile(path, kMaxSourceBytes, readError);
    if (!data) return ImageCompressionResult::failure(path, fileSize(path), readErrorText(readError, path));
    const auto originalSizeBytes = static_cast<std::int64_t>(data->size());

    // Admission: the estimate comes from the header alone, so an image too
    // large for the budget fails before a single pixel is decoded. A header
    // that cannot be read reserves nothing: the decoder rejects it at once.
    std::optional<MemoryBudget::Reservation> reservation;
    if (options.memoryBudget) {
        if (const auto peak = MemoryEstimate::peakBytes(*data, format)) {
            if (*peak > options.memoryBudget->totalBytes()) {
                return ImageCompressionResult::failure(path, originalSizeBytes, outOfMemoryText());
            }
            // Held until the call returns. Only a stop ends the wait empty-handed.
            reservation = options.memoryBudget->reserve(*peak, stop);
            if (!reservation) return ImageCompressionResult::cancellation(path, originalSizeBytes);
        }
    }

    std::string encoded;
    try {
        encoded = encode(*data, format, quality, stop);
    } catch (const CompressionStopped&) {
        return ImageCompressionResult::cancellation(path, originalSizeBytes);
    } catch (const LocalizedError& error) {
        return ImageCompressionResult::failure(path, originalSizeBytes, error.localizedDescription());
    } catch (const std::bad_alloc&) {
        return ImageCompressionResult::failure(path, originalSizeBytes, outOfMemoryText());
    } catch (const std::exception&) {
        // A library wrapper that threw something of its own still means the
        // image could not be processed; the user sees the generic reason.
        return ImageCompressionResult::failure(path, originalSizeBytes,
                                               ImageProcessingError::decodingFailed().localizedDescription());
    }

    if (!options.writeGate) {
        if (stop.stop_requested()) return ImageCompressionResult::cancellation(path, originalSizeBytes);
        return writeOutput(path, originalSizeBytes, encoded, destinationFolder, format, destinationFilename);
    }
    std::shared_lock gate(*options.writeGate);
    if (stop.stop_requested()) return ImageCompressionResult::cancellation(path, originalSizeBytes);
    ImageCompressionResult result =
        writeOutput(path, originalSizeBytes, encoded, destinationFolder, format, destinationFilename);
    if (options.committed) options.committed(result);
    return result;
}

}  // namespace tessvane::ImageCompressor

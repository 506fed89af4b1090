#include "engine/ImageCompressor.h"

#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/LocalizedError.h"
#include "common/Paths.h"
#include "common/Text.h"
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
#include "engine/analyze/PreparedPicture.h"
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
    // Within the 255 bytes a Linux file name may hold, as batch names are.
    constexpr std::size_t kNameLimit = 255;
    const std::string extension = "." + std::string(fileExtension(format));
    return std::string(prefixAtCharacterBoundary(baseNameWithoutExtension(path), kNameLimit - extension.size())) +
           extension;
}

namespace {

bool usesPlatformEncoder(ImageFormat format) {
    return format == ImageFormat::jpeg || format == ImageFormat::heic || format == ImageFormat::avif;
}

// The palette PNG, or the lossless one when any step of the palette path
// fails: a PNG output is always possible from a decoded image.
std::string encodePaletteOrLossless(const RGBABuffer& rgba, const EncodingPlan& plan, const CallOptions& options) {
    try {
        return PNGQuantEncoder::encodePalette(rgba, plan, options);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return PNGQuantEncoder::encodeLossless(rgba, plan, options);
    }
}

enum class Candidate { primary, alternative };

// One encode of the picture. The alternative differs from the primary only
// in its mode: lossless, or lossy at the alternative quality; for PNG that
// is the choice between the lossless encode and the palette path.
std::string encodeCandidate(const PreparedPicture& picture, ImageFormat format, const EncodingPlan& plan,
                            Candidate candidate, const CallOptions& options) {
    EncodingPlan used = plan;
    if (candidate == Candidate::alternative) {
        used.mode = plan.alternativeIsLossless ? EncodingPlan::Mode::lossless()
                                               : EncodingPlan::Mode::lossy(plan.alternativeQuality);
    }
    switch (format) {
    case ImageFormat::png: {
        const bool lossless = candidate == Candidate::primary ? plan.losslessFirst : plan.alternativeIsLossless;
        return lossless ? PNGQuantEncoder::encodeLossless(picture.rgba, plan, options)
                        : encodePaletteOrLossless(picture.rgba, plan, options);
    }
    case ImageFormat::webp:
        return WebPEncoder::encode(picture.rgba, used, picture.characteristics, options);
    case ImageFormat::jxl:
        return JXLEncoder::encode(picture.rgba, picture.hasAlpha, used, options);
    case ImageFormat::jpeg:
    case ImageFormat::heic:
    case ImageFormat::avif:
        if (picture.imagePixelsInRGBA) {
            Image image = picture.image;
            image.pixels8 = picture.rgba.pixels;
            return NativeImageIOEncoder::encode(image, picture.hasAlpha, picture.rgba.iccProfile, format, used,
                                                options);
        }
        return NativeImageIOEncoder::encode(picture.image, picture.hasAlpha, picture.rgba.iccProfile, format, used,
                                            options);
    }
    throw ImageProcessingError::encodingFailed(std::string(displayName(format)));
}

// Prepares the picture; with `onlyFor` set, keeps only what that format's
// encoder reads, so that a single encode peaks no higher than it must.
PreparedPicture preparePicture(std::string_view fileData, const CallOptions& options,
                               std::optional<ImageFormat> onlyFor) {
    options.throwIfStopped();
    PreparedPicture picture;
    DecodedSource source = ImageDecoder::decodeCGImageSource(fileData, options.step(0.0, 0.8));
    options.throwIfStopped();
    picture.sourceFormat = source.format;
    picture.rgba = RGBABuffer(source.image);
    picture.hasAlpha = picture.rgba.hasAlpha;
    picture.characteristics = ImageAnalyzer::analyze(picture.rgba);
    if (source.format == ImageFormat::jpeg && !onlyFor) picture.jpegBytes = std::string(fileData);
    // A new, empty vector: assigning {} would empty the pixels but keep
    // their whole allocation.
    if (onlyFor && usesPlatformEncoder(*onlyFor)) {
        picture.rgba.pixels = std::vector<std::uint8_t>();
    }
    if (!onlyFor && source.image.bitsPerComponent == 8 && !source.image.premultiplied &&
        source.image.pixels8 == picture.rgba.pixels) {
        source.image.pixels8 = std::vector<std::uint8_t>();
        picture.imagePixelsInRGBA = true;
    }
    if (!onlyFor || usesPlatformEncoder(*onlyFor)) picture.image = std::move(source.image);
    options.reportProgress(1.0);
    return picture;
}

std::string encodePicture(const PreparedPicture& picture, ImageFormat format, double quality,
                          const CallOptions& options) {
    // A JPEG at high quality going to JPEG XL is repacked losslessly: smaller
    // than a new encode and free of generation loss. The caller's quality
    // decides, not the planned one.
    if (format == ImageFormat::jxl && quality >= 90 && !picture.jpegBytes.empty()) {
        if (auto repacked = repackJPEGAsJXL(picture.jpegBytes, options)) return *repacked;
    }
    options.throwIfStopped();
    const EncodingPlan plan = EncodingStrategy::plan(picture.characteristics, format, quality);
    const double primaryShare = plan.skipAlternative ? 1.0 : 0.5;
    std::string primary =
        encodeCandidate(picture, format, plan, Candidate::primary, options.step(0.0, primaryShare));
    // Every stage ends with a look at the stop: a caller that has given up
    // gets no bytes, even when the codec itself could not be interrupted.
    options.reportProgress(primaryShare);
    options.throwIfStopped();
    if (plan.skipAlternative) return primary;
    try {
        std::string alternative =
            encodeCandidate(picture, format, plan, Candidate::alternative, options.step(primaryShare, 1.0));
        options.reportProgress(1.0);
        options.throwIfStopped();
        // On a tie the primary stays.
        if (alternative.size() < primary.size()) return alternative;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A failed second candidate costs nothing: the primary stands.
    }
    options.reportProgress(1.0);
    options.throwIfStopped();
    return primary;
}

}  // namespace

std::optional<std::string> repackJPEGAsJXL(std::string_view fileData, const CallOptions& options) {
    try {
        // libjxl's own JPEG parser takes a file whose scans stop early (or a
        // progressive one cut after any scan) and repacks the damage
        // faithfully. Reading every scan with libjpeg first refuses what the
        // decoder would refuse, at the cost of entropy decoding alone; the
        // effort only needs the size it reports.
        const SourceInfo header = JPEGSource::verify(fileData);
        const auto pixels = static_cast<std::int64_t>(header.width) * header.height;
        return JXLEncoder::transcodeJPEG(fileData, EncodingStrategy::effortTier(pixels) + 5, options);
    } catch (const ImageProcessingError&) {
        return std::nullopt;
    }
}

PreparedSource prepare(std::string_view fileData, const CallOptions& options) {
    return PreparedSource(
        std::make_shared<const PreparedPicture>(preparePicture(fileData, options, std::nullopt)));
}

std::string encode(const PreparedSource& source, ImageFormat format, double quality, const CallOptions& options) {
    if (!source.isValid()) throw ImageProcessingError::decodingFailed();
    return encodePicture(source.picture(), format, quality, options);
}

std::string encode(std::string_view fileData, ImageFormat format, double quality, const CallOptions& options) {
    // The repack needs no pixels: tried before decoding, it spares the decode.
    if (format == ImageFormat::jxl && quality >= 90 && ImageDecoder::sniffFormat(fileData) == ImageFormat::jpeg) {
        options.throwIfStopped();
        if (auto repacked = repackJPEGAsJXL(fileData, options)) return *repacked;
    }
    const PreparedPicture picture = preparePicture(fileData, options.step(0.0, 0.3), format);
    return encodePicture(picture, format, quality, options.step(0.3, 1.0));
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
    std::shared_ptr<void> share;
    if (options.admission) {
        share = options.admission(MemoryEstimate::peakBytes(*data, format).value_or(0));
        if (!share) return ImageCompressionResult::cancellation(path, originalSizeBytes);
    }

    std::string encoded;
    try {
        encoded = encode(*data, format, quality, static_cast<const CallOptions&>(options));
    } catch (const CancellationError&) {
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

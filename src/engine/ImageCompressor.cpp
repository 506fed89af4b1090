#include "engine/ImageCompressor.h"

#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/LocalizedError.h"
#include "common/Paths.h"
#include "engine/FileErrors.h"
#include "engine/ImageDecoder.h"

#include <sys/stat.h>

#include <new>

namespace tessvane::ImageCompressor {
namespace {

bool isSinglePathComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::int64_t fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::string defaultOutputFilename(const std::string& path, ImageFormat format) {
    return baseNameWithoutExtension(path) + "." + std::string(fileExtension(format));
}

std::string encode(std::string_view fileData, ImageFormat format, double quality) {
    const DecodedSource source = ImageDecoder::decodeCGImageSource(fileData);
    (void)source;
    (void)format;
    (void)quality;
    throw ImageProcessingError::decodingFailed();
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
                                const std::optional<std::string>& destinationFilename) {
    std::error_code readError;
    const std::optional<std::string> data = readWholeFile(path, kMaxSourceBytes, readError);
    if (!data) return ImageCompressionResult::failure(path, fileSize(path), readErrorText(readError, path));
    const auto originalSizeBytes = static_cast<std::int64_t>(data->size());

    std::string encoded;
    try {
        encoded = encode(*data, format, quality);
    } catch (const LocalizedError& error) {
        return ImageCompressionResult::failure(path, originalSizeBytes, error.localizedDescription());
    } catch (const std::bad_alloc&) {
        return ImageCompressionResult::failure(
            path, originalSizeBytes,
            Localization::format("error.outOfMemory", "Mémoire insuffisante pour traiter l'image."));
    } catch (const std::exception&) {
        // A library wrapper that threw something of its own still means the
        // image could not be processed; the user sees the generic reason.
        return ImageCompressionResult::failure(path, originalSizeBytes,
                                               ImageProcessingError::decodingFailed().localizedDescription());
    }
    return writeOutput(path, originalSizeBytes, encoded, destinationFolder, format, destinationFilename);
}

}  // namespace tessvane::ImageCompressor

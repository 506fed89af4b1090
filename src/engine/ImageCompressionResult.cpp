/*
 * Builds the outcome of each file in three shapes and turns it into JSON. success fills the size,
 * ratio and destination; failure fills only the error. cancellation is a failure with the
 * interrupted text and the cancelled flag set. toJson writes only the fields that hold a value and
 * never writes cancelled.
 */
#include "engine/ImageCompressionResult.h"

#include "common/Localization.h"

#include <algorithm>

namespace tessvane {

double savingRatio(std::int64_t originalSizeBytes, std::int64_t compressedSizeBytes) {
    // Dividing by at least 1 avoids a division by zero for an empty source: 1000 to 400 bytes
    // gives 0.6, and 0 to 50 bytes gives -49.
    return 1.0 - static_cast<double>(compressedSizeBytes) /
                     static_cast<double>(std::max<std::int64_t>(originalSizeBytes, 1));
}

ImageCompressionResult ImageCompressionResult::success(std::string path, std::int64_t originalSizeBytes,
                                                       std::int64_t compressedSizeBytes,
                                                       std::string destination) {
    ImageCompressionResult result;
    result.path = std::move(path);
    result.originalSizeBytes = originalSizeBytes;
    result.compressedSizeBytes = compressedSizeBytes;
    result.ratio = savingRatio(originalSizeBytes, compressedSizeBytes);
    result.destination = std::move(destination);
    return result;
}

ImageCompressionResult ImageCompressionResult::failure(std::string path, std::int64_t originalSizeBytes,
                                                       std::string error) {
    ImageCompressionResult result;
    result.path = std::move(path);
    result.originalSizeBytes = originalSizeBytes;
    result.error = std::move(error);
    return result;
}

ImageCompressionResult ImageCompressionResult::cancellation(std::string path, std::int64_t originalSizeBytes) {
    ImageCompressionResult result =
        failure(std::move(path), originalSizeBytes,
                Localization::format("error.notProcessed", "Non traité : le traitement a été interrompu."));
    // The flag is set on a failure result, so a cancellation also answers true to failed().
    result.cancelled = true;
    return result;
}

Json ImageCompressionResult::toJson() const {
    Json object = Json::object();
    // path and originalSizeBytes are always written, even for a failure.
    object["path"] = path;
    object["originalSizeBytes"] = originalSizeBytes;
    if (compressedSizeBytes) object["compressedSizeBytes"] = *compressedSizeBytes;
    if (ratio) object["ratio"] = *ratio;
    if (destination) object["destination"] = *destination;
    if (error) object["error"] = *error;
    return object;
}

}  // namespace tessvane

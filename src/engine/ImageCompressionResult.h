#pragma once

#include "common/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessvane {

// One file's outcome. A success carries the three output fields and no
// error; a failure carries only path, originalSizeBytes and error.
struct ImageCompressionResult {
    std::string path;
    std::int64_t originalSizeBytes = 0;
    std::optional<std::int64_t> compressedSizeBytes;
    std::optional<double> ratio;
    std::optional<std::string> destination;
    std::optional<std::string> error;
    // Not processed because the caller stopped it; it also carries an error
    // text so that reports show it, but it says nothing about the image.
    bool cancelled = false;

    static ImageCompressionResult success(std::string path, std::int64_t originalSizeBytes,
                                          std::int64_t compressedSizeBytes, std::string destination);
    static ImageCompressionResult failure(std::string path, std::int64_t originalSizeBytes,
                                          std::string error);
    static ImageCompressionResult cancellation(std::string path, std::int64_t originalSizeBytes);

    bool failed() const { return error.has_value(); }

    // Keys in field order; absent fields are left out, never null.
    Json toJson() const;

    friend bool operator==(const ImageCompressionResult&, const ImageCompressionResult&) = default;
};

// 1 - compressed / max(original, 1): negative when the output grew.
double savingRatio(std::int64_t originalSizeBytes, std::int64_t compressedSizeBytes);

}  // namespace tessvane

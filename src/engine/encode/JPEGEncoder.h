#pragma once

#include "engine/CallOptions.h"
#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::JPEGEncoder {

// libjpeg's 1..100 quality for the plan's 0..100 codec quality, rounded
// half away from zero. JPEG is the yardstick the other lossy formats are
// calibrated against, so this is the plain scale.
int libraryQuality(double quality);

// A JFIF file of an opaque 8-bit image (the fourth component is ignored) at
// a 0..100 quality, carrying icc in APP2 markers when given. Throws
// ImageProcessingError::encodingFailed("JPEG"), or CancellationError as soon
// as libjpeg next reports progress after a stop is requested.
std::string encode(const Image& image, const std::optional<std::vector<std::uint8_t>>& icc, double quality,
                   const CallOptions& options = {});

}  // namespace tessvane::JPEGEncoder

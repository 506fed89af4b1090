#pragma once

#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::HEIFEncoder {

// The longest side libheif's reader accepts in every layout its writer
// produces: its limit is 32,768, but a side of exactly that is refused in
// the grid libheif writes around images narrower than one coding block. A
// longer side would only be refused when the file is opened, so such images
// fail to encode instead.
inline constexpr int kMaxSide = 32'767;

// libheif's 0..100 lossy quality for a 0..1 compression quality, calibrated
// so that a quality lands near JPEG's visual distance at the same quality.
int libraryQuality(double quality);

// The x265 preset for an effort tier (2 small images, 0 above 12 MP).
const char* preset(int effortTier);

struct Settings {
    double quality = 0.75;  // 0..1
    int effortTier = 2;
    int threads = 1;  // x265 worker threads for this one encode
};

// A HEIC file of an 8-bit image; the alpha channel is stored as an
// auxiliary image when withAlpha is set (straight alpha expected), ignored
// otherwise. Carries icc when given, otherwise declares sRGB. Throws
// ImageProcessingError::encodingFailed("HEIC"), also for a side above
// kMaxSide.
std::string encode(const Image& image, bool withAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   const Settings& settings);

}  // namespace tessvane::HEIFEncoder

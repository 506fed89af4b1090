#pragma once

#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::AVIFEncoder {

// The longest side libavif's reader accepts unless told otherwise. AV1
// itself allows 65,536, but a file with a longer side would only be refused
// when opened, so such images fail to encode instead.
inline constexpr int kMaxSide = 32'768;

// aom's 0 (lossless) .. 63 quantizer for a 0..1 compression quality,
// calibrated so that a quality lands near JPEG's visual distance at the
// same quality. Used for colour and alpha alike.
int quantizer(double quality);

struct Settings {
    double quality = 0.75;  // 0..1
    int effortTier = 2;
    int threads = 1;  // aom threads for this one encode
};

// An AVIF file of an 8-bit image, or of a 16-bit one (written with 10 bits
// per sample). The alpha channel is stored when withAlpha is set (straight
// alpha expected), ignored otherwise. Carries icc when given, otherwise
// declares sRGB. Throws ImageProcessingError::encodingFailed("AVIF"), also
// for a side above kMaxSide.
std::string encode(const Image& image, bool withAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   const Settings& settings);

}  // namespace tessvane::AVIFEncoder

#pragma once

// Readings of JPEG, HEIC and AVIF outputs straight through libjpeg, libheif
// and libavif, independent of the engine's own decoders, for the tests of
// the encoders behind NativeImageIOEncoder.

#include "engine/ImageFormat.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessvane::test {

struct DecodedOutput {
    bool ok = false;
    int width = 0;
    int height = 0;
    int codedBits = 8;  // bits per coded sample
    bool hasAlpha = false;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, alpha 255 without alpha
    std::vector<std::uint8_t> icc;
    int iccMarkers = 0;         // JPEG: APP2 ICC_PROFILE segments
    bool hasMetadata = false;   // any EXIF / XMP segment or item
    bool hasTransform = false;  // a rotation or mirror for the reader to apply
    int primaries = -1;         // CICP code points, -1 when not stated
    int transfer = -1;
};

DecodedOutput decodeOutput(ImageFormat format, std::string_view bytes);

}  // namespace tessvane::test

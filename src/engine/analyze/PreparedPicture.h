#pragma once

#include "engine/Image.h"
#include "engine/ImageFormat.h"
#include "engine/analyze/ImageCharacteristics.h"
#include "engine/decode/RGBABuffer.h"

#include <optional>
#include <string>

namespace tessvane {

// A source read once and kept for any number of encodes: what every stage
// after the analysis reads, decided here and nowhere else.
struct PreparedPicture {
    ImageFormat sourceFormat = ImageFormat::png;
    // The upright first frame at its own depth: what the JPEG, HEIC and AVIF
    // encoders draw from (a 16-bit source keeps its precision there).
    // Empty when the picture was prepared for one pixel-buffer format only.
    Image image;
    // The same frame at 8 bits with straight alpha: what the analysis and the
    // PNG, WebP and JPEG XL encoders read. Empty when prepared for one of the
    // formats that draw from `image` only.
    RGBABuffer rgba;
    // Set when the frame's own pixels were 8-bit, straight and exactly
    // rgba's (the usual case for photos): `image` then keeps everything but
    // its pixels, which are read from rgba, so a held picture does not hold
    // them twice.
    bool imagePixelsInRGBA = false;
    ImageCharacteristics characteristics;
    bool hasAlpha = false;  // some pixel is not fully opaque
    // The JPEG file itself, for the lossless repack into JPEG XL; empty for
    // other sources.
    std::string jpegBytes;
};

}  // namespace tessvane

#pragma once

#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessvane {

// An upright 8-bit RGBA image with straight alpha, rows without padding:
// what the analysis and the pixel encoders work on.
struct RGBABuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4
    bool hasAlpha = false;             // some pixel has alpha below 255
    ColorSpace colorSpace;
    // The profile outputs of these pixels carry (none means sRGB), decided
    // once with the colour space so that no encoder works it out again.
    std::optional<std::vector<std::uint8_t>> iccProfile;

    // Draws the image at 8 bits: 16-bit sources are reduced with ordered
    // dithering (up to 40,000,000 pixels), premultiplied ones un-premultiplied.
    // Throws ImageProcessingError::contextCreationFailed when the buffer
    // cannot be made.
    explicit RGBABuffer(const Image& image);
    RGBABuffer() = default;

    std::int64_t pixelCount() const { return static_cast<std::int64_t>(width) * height; }
};

}  // namespace tessvane

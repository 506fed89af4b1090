#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessvane {

// The colour space the samples of an image are expressed in. A known space
// carries its name ("sRGB", "Display P3", ...); any space may carry the ICC
// profile it came with. No name and no profile means sRGB.
struct ColorSpace {
    std::optional<std::string> name;
    std::vector<std::uint8_t> icc;
    // False for spaces the encoders cannot write to (grey, CMYK, Lab): pixels
    // in such a space are drawn in sRGB instead.
    bool isRGB = true;

    static ColorSpace sRGB() { return ColorSpace{std::string(kSRGBName), {}, true}; }
    static constexpr const char* kSRGBName = "sRGB";
    static constexpr const char* kExtendedSRGBName = "Extended sRGB";
    static constexpr const char* kDisplayP3Name = "Display P3";

    friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

// A decoded image in memory: the engine's stand-in for a platform bitmap.
// Pixels are interleaved RGBA, four components per pixel, rows top to bottom
// without padding. Exactly one of pixels8 / pixels16 is filled, according to
// bitsPerComponent. An image without alpha still stores a fourth component,
// set to the maximum.
struct Image {
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;  // 8 or 16
    bool hasAlphaChannel = false;
    bool premultiplied = false;  // colour components already multiplied by alpha
    std::vector<std::uint8_t> pixels8;
    std::vector<std::uint16_t> pixels16;
    ColorSpace colorSpace;

    std::int64_t pixelCount() const { return static_cast<std::int64_t>(width) * height; }

    // A positive size, a depth of 8 or 16 and exactly four samples per pixel
    // in the matching array: what every consumer of an Image relies on.
    bool hasConsistentSamples() const {
        if (width <= 0 || height <= 0) return false;
        const auto samples = static_cast<std::uint64_t>(pixelCount()) * 4;
        if (bitsPerComponent == 8) return pixels8.size() == samples;
        if (bitsPerComponent == 16) return pixels16.size() == samples;
        return false;
    }
};

}  // namespace tessvane

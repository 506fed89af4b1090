#pragma once

#include <cstdint>

namespace tessvane {

// Measurements of one decoded image that drive the encoder settings.
struct ImageCharacteristics {
    enum class ContentClass { graphic, screenshot, illustration, photo, noisyPhoto };

    int width = 0;
    int height = 0;
    ContentClass contentClass = ContentClass::graphic;
    int uniqueColorCount = 0;
    bool colorCountSaturated = false;
    double flatFraction = 0;
    double edgeFraction = 0;
    double gradientFraction = 0;
    double noiseLevel = 0;
    // For an image whose samples are all neutral grey (R = G = B): how many
    // grey levels it effectively uses, the inverse of the chance that two
    // samples share a level. A few levels holding most of the pixels give a
    // value near their number; a photograph's spread-out tones give dozens.
    // 0 for a colour image.
    double effectiveGreyLevels = 0;
    bool hasAlpha = false;

    std::int64_t pixelCount() const { return static_cast<std::int64_t>(width) * height; }
};

}  // namespace tessvane

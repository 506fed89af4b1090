/*
 * A plain value holding one encode's settings: the codec mode, effort tier, perceptual quality,
 * whether and how a second candidate is tried, dithering strength, and whether PNG starts from the
 * lossless encode. The defaulted comparison checks every field.
 */
#pragma once

#include <cstdint>

namespace tessvane {

// The settings for one encode.
struct EncodingPlan {
    // Each factory sets only the field its kind uses and zeroes the rest, so two modes meaning the
    // same thing compare equal.
    struct Mode {
        enum class Kind { lossy, nearLossless, lossless };
        Kind kind = Kind::lossy;
        double quality = 0;  // codec quality 0..100, lossy only
        int level = 0;       // near-lossless level

        static Mode lossy(double quality) { return {Kind::lossy, quality, 0}; }
        static Mode nearLossless(int level) { return {Kind::nearLossless, 0, level}; }
        static Mode lossless() { return {Kind::lossless, 0, 0}; }
        bool isLossless() const { return kind == Kind::lossless; }
        friend bool operator==(const Mode&, const Mode&) = default;
    };

    Mode mode;
    std::uint8_t effortTier = 2;  // 2 small, 1 medium, 0 above 12 megapixels
    double quality = 0;           // effective perceptual quality 1..100
    double alternativeQuality = 0;
    bool alternativeIsLossless = false;
    bool skipAlternative = false;
    float dithering = 0.7f;
    bool losslessFirst = false;

    friend bool operator==(const EncodingPlan&, const EncodingPlan&) = default;
};

}  // namespace tessvane

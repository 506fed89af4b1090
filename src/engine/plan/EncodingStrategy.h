#pragma once

#include "engine/plan/EncodingPlan.h"
#include "engine/analyze/ImageCharacteristics.h"
#include "engine/ImageFormat.h"

namespace tessvane::EncodingStrategy {

// Pixel counts at which encoders lower their effort.
inline constexpr std::int64_t kMediumImagePixels = 2'000'000;
inline constexpr std::int64_t kLargeImagePixels = 12'000'000;
// Above these, a second candidate costs more time than it saves bytes.
inline constexpr std::int64_t kAlternativeLimitWebPJXL = 4'000'000;
inline constexpr std::int64_t kAlternativeLimitPNG = 500'000;

EncodingPlan plan(const ImageCharacteristics& characteristics, ImageFormat format,
                  double perceptualQuality);

EncodingPlan::Mode mode(const ImageCharacteristics& characteristics, ImageFormat format,
                        double quality);

std::uint8_t effortTier(std::int64_t pixelCount);

}  // namespace tessvane::EncodingStrategy

#pragma once

#include "engine/CallOptions.h"
#include "engine/plan/EncodingPlan.h"
#include "engine/Image.h"
#include "engine/ImageFormat.h"

#include <optional>
#include <string>

namespace tessvane::NativeImageIOEncoder {

// JPEG, HEIC or AVIF from the decoded upright image. Transparency is
// flattened over white for JPEG and for HEIC/AVIF sources without alpha;
// HEIC/AVIF with alpha keep it. Only the colour profile travels with the
// pixels: icc, as decided for the source when it was prepared (none means
// sRGB). Throws ImageProcessingError::encodingFailed("JPEG"/"HEIC"/"AVIF"),
// also when the plan's mode is not lossy.
std::string encode(const Image& image, bool hasAlpha, const std::optional<std::vector<std::uint8_t>>& icc,
                   ImageFormat format, const EncodingPlan& plan, const CallOptions& options = {});

// The 0..1 compression quality for a lossy plan: q / 100 clamped, with
// AVIF's 1.0 lowered to 0.99: what the HEIC and AVIF calibration curves
// read (JPEG takes the plan's 0..100 directly). Throws encodingFailed for a
// plan that is not lossy.
double compressionQuality(ImageFormat format, const EncodingPlan& plan);

// An opaque 8-bit copy of the image, composited over white when overWhite
// is set (over black otherwise, which only matters for translucent pixels),
// in the image's RGB colour space or sRGB. Nothing when the image's samples
// do not match its size. Throws CancellationError when the options' stop is
// requested during the copy.
std::optional<Image> opaqueCopy(const Image& image, bool overWhite, const CallOptions& options = {});

}  // namespace tessvane::NativeImageIOEncoder

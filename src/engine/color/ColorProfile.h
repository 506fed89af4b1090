#pragma once

#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessvane::ColorProfile {

// The ICC profile an output should carry for pixels in this space: none for
// sRGB (what every reader assumes) or for a profile lcms2 cannot use as an
// RGB image's profile (damaged, grey, CMYK, device link...), the space's
// own profile otherwise.
std::optional<std::vector<std::uint8_t>> embeddableICC(const ColorSpace& space);

// True when an ICC profile describes sRGB (same primaries, white point and
// transfer curve), whatever its name or vendor.
bool isSRGBProfile(const std::vector<std::uint8_t>& icc);

// A Display P3 ICC profile, for sources that name that space without
// carrying a profile (nclx colour in HEIC/AVIF, JPEG XL colour encodings).
std::vector<std::uint8_t> displayP3Profile();

// How a decoder describes RGB pixels that came tagged with this profile: the
// profile itself, unless it is sRGB, unreadable or damaged (lcms2 cannot
// build a transform from it) or not an RGB profile (a grey source is
// expanded to RGB without conversion, so its grey profile no longer
// applies), in which case sRGB.
ColorSpace colorSpaceForICC(const std::vector<std::uint8_t>& icc);

}  // namespace tessvane::ColorProfile

#pragma once

#include "engine/CallOptions.h"
#include "engine/plan/EncodingPlan.h"
#include "engine/encode/PNGWriter.h"
#include "engine/decode/RGBABuffer.h"

#include <libimagequant.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessvane {

struct QuantizedImage {
    std::vector<std::uint8_t> indices;  // width × height
    std::vector<PaletteEntry> palette;  // at most 256 entries
};

// The two PNG encoders: palette through libimagequant, and lossless
// true-colour with per-row filter choice.
namespace PNGQuantEncoder {

// Quantises RGBA pixels with an attribute object the caller has prepared
// (quality, speed). Throws ImageProcessingError::encodingFailed("PNG"), or
// CancellationError when the options' stop is requested meanwhile.
QuantizedImage quantize(liq_attr* attr, const std::uint8_t* pixels, int width, int height, float dithering,
                        const CallOptions& options = {});

// The palette PNG of the pipeline: attribute object from the plan's quality
// and effort tier, quantisation, indexed file with the buffer's profile.
std::string encodePalette(const RGBABuffer& rgba, const EncodingPlan& plan, const CallOptions& options = {});

// Reads only the plan's effortTier. Throws ZlibError.
std::string encodeLossless(const RGBABuffer& rgba, const EncodingPlan& plan, const CallOptions& options = {});

}  // namespace PNGQuantEncoder
}  // namespace tessvane

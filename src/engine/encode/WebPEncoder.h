#pragma once

#include "engine/CallOptions.h"
#include "engine/plan/EncodingPlan.h"
#include "engine/analyze/ImageCharacteristics.h"
#include "engine/decode/RGBABuffer.h"

#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::WebPEncoder {

// A WebP file: preset by content class, fields by the plan's mode, and the
// colour profile in an ICCP chunk when the space is not sRGB. Throws
// ImageProcessingError::encodingFailed("WebP").
std::string encode(const RGBABuffer& rgba, const EncodingPlan& plan, const ImageCharacteristics& characteristics,
                   const CallOptions& options = {});

// The libwebp configuration encode() uses for this buffer and plan.
WebPConfig makeConfig(const RGBABuffer& rgba, const EncodingPlan& plan,
                      const ImageCharacteristics& characteristics, const CallOptions& options = {});

// One libwebp encode of the buffer with a prepared configuration.
std::string encodePicture(const RGBABuffer& rgba, const WebPConfig& config, const CallOptions& options = {});

// The bitstream wrapped with an ICCP chunk. Throws encodingFailed("WebP").
std::string attach(const std::vector<std::uint8_t>& icc, std::string_view bitstream);

}  // namespace tessvane::WebPEncoder

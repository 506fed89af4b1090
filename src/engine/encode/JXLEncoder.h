#pragma once

#include "engine/CallOptions.h"
#include "engine/plan/EncodingPlan.h"
#include "engine/decode/RGBABuffer.h"

#include <jxl/encode.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::JXLEncoder {

// A JPEG XL codestream of the buffer, lossless or at the distance of the
// plan's lossy quality, effort effortTier + 5. Throws
// ImageProcessingError::encodingFailed("JPEG XL").
std::string encode(const RGBABuffer& rgba, bool hasAlpha, const EncodingPlan& plan, const CallOptions& options = {});

// A lossless JPEG XL container of a JPEG file that reconstructs the JPEG
// bit for bit; nothing on any failure.
std::optional<std::string> transcodeJPEG(std::string_view jpeg, int effort, const CallOptions& options = {});

// The Butteraugli distance for a lossy quality (99 and above give 0.19).
double distance(double quality);

// Everything the encoder has left to write, collected in 1 MiB rounds.
// Throws encodingFailed("JPEG XL") on an error or a round without progress.
std::string drainOutput(JxlEncoder* encoder);

// The RGB bytes of the buffer (every fourth byte dropped).
std::vector<std::uint8_t> stripAlpha(const RGBABuffer& rgba);

}  // namespace tessvane::JXLEncoder

/*
 * Declares the two calls, decode and inspect, shared by every source codec.
 */
#pragma once

#include "engine/codecs/SourceCodec.h"

#include <string_view>

namespace tessvane::PngSource {

DecodedFrame decode(std::string_view bytes);
SourceInfo inspect(std::string_view bytes);

}  // namespace tessvane::PngSource

/*
 * Declares the decode and inspect pair that every source codec offers.
 */
#pragma once

#include "engine/codecs/SourceCodec.h"

#include <string_view>

namespace tessvane::AvifSource {

DecodedFrame decode(std::string_view bytes);
SourceInfo inspect(std::string_view bytes);

}  // namespace tessvane::AvifSource

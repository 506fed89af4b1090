/*
 * Declares this codec's decode and inspect calls, which share the common source-codec contract.
 */
#pragma once

#include "engine/codecs/SourceCodec.h"

#include <string_view>

namespace tessvane::JxlSource {

DecodedFrame decode(std::string_view bytes);
SourceInfo inspect(std::string_view bytes);

}  // namespace tessvane::JxlSource

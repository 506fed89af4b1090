#pragma once

#include "engine/decode/SourceCodec.h"

#include <string_view>

namespace tessvane::AVIFSource {

DecodedFrame decode(std::string_view bytes);
SourceInfo inspect(std::string_view bytes);

}  // namespace tessvane::AVIFSource

/*
 * Declares AVIF decoding, which decodeFirstFrame calls for every sniffed AVIF file, previews
 * included, always at full size.
 */
#pragma once

#include "engine/CallOptions.h"
#include "engine/decode/SourceCodec.h"

#include <string_view>

namespace tessvane::AVIFSource {

DecodedFrame decode(std::string_view bytes, const CallOptions& options = {});
SourceInfo inspect(std::string_view bytes);

}  // namespace tessvane::AVIFSource

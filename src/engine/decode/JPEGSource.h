#pragma once

#include "engine/CallOptions.h"
#include "engine/decode/SourceCodec.h"

#include <string_view>

namespace tessvane::JPEGSource {

DecodedFrame decode(std::string_view bytes, const CallOptions& options = {});
SourceInfo inspect(std::string_view bytes);

// What inspect reports, once the coded data of every scan has been read
// (without making pixels) and found complete; throws decodingFailed() for
// the cut or damaged files decode refuses. For callers that hand the file's
// coded data on as it is instead of decoding it.
SourceInfo verify(std::string_view bytes);

// The first frame at a reduced size for previews: libjpeg scales by eighths
// while it decodes, far cheaper than decoding every pixel and shrinking
// afterwards. The image's longest side stays at least maxPixelSize (or the
// full size when that is smaller), so the caller still reduces it to the
// exact size; info keeps the stored size.
DecodedFrame decodeForPreview(std::string_view bytes, int maxPixelSize);

}  // namespace tessvane::JPEGSource

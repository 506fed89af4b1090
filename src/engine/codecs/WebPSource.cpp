/*
 * Both calls ignore their bytes and throw decodingFailed, so every source given here fails as
 * undecodable.
 */
#include "engine/codecs/WebPSource.h"

#include "engine/ImageProcessingError.h"

namespace tessvane::WebPSource {

DecodedFrame decode(std::string_view) { throw ImageProcessingError::decodingFailed(); }
SourceInfo inspect(std::string_view) { throw ImageProcessingError::decodingFailed(); }

}  // namespace tessvane::WebPSource

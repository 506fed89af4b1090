/*
 * Both calls ignore their bytes and throw decodingFailed, so any source routed here fails as
 * unreadable.
 */
#include "engine/codecs/HeifSource.h"

#include "engine/ImageProcessingError.h"

namespace tessvane::HeifSource {

DecodedFrame decode(std::string_view) { throw ImageProcessingError::decodingFailed(); }
SourceInfo inspect(std::string_view) { throw ImageProcessingError::decodingFailed(); }

}  // namespace tessvane::HeifSource

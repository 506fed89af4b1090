/*
 * Both calls ignore their bytes and throw decodingFailed, so every source given here fails as
 * undecodable.
 */
#include "engine/codecs/AvifSource.h"

#include "engine/ImageProcessingError.h"

namespace tessvane::AvifSource {

DecodedFrame decode(std::string_view) { throw ImageProcessingError::decodingFailed(); }
SourceInfo inspect(std::string_view) { throw ImageProcessingError::decodingFailed(); }

}  // namespace tessvane::AvifSource

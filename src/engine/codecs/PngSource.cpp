/*
 * Both calls ignore their bytes and throw decodingFailed, so every source given here fails as
 * undecodable.
 */
#include "engine/codecs/PngSource.h"

#include "engine/ImageProcessingError.h"

namespace tessvane::PngSource {

DecodedFrame decode(std::string_view) { throw ImageProcessingError::decodingFailed(); }
SourceInfo inspect(std::string_view) { throw ImageProcessingError::decodingFailed(); }

}  // namespace tessvane::PngSource

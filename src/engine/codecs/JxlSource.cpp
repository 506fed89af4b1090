/*
 * Both calls ignore their bytes and throw decodingFailed, so every source given here fails as
 * undecodable.
 */
#include "engine/codecs/JxlSource.h"

#include "engine/ImageProcessingError.h"

namespace tessvane::JxlSource {

DecodedFrame decode(std::string_view) { throw ImageProcessingError::decodingFailed(); }
SourceInfo inspect(std::string_view) { throw ImageProcessingError::decodingFailed(); }

}  // namespace tessvane::JxlSource

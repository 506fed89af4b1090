#include "engine/ImageDecoder.h"

namespace tessvane::ImageDecoder {

DecodedSource decodeCGImageSource(std::string_view /*fileData*/) {
    // No codec is wired in yet: every source is refused the way an
    // unsupported one would be.
    throw ImageProcessingError::decodingFailed();
}

}  // namespace tessvane::ImageDecoder

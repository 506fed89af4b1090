#pragma once

#include "engine/ImageFormat.h"
#include "engine/ImageProcessingError.h"

#include <string_view>

namespace tessvane {

// What decoding a source yields for the pipeline.
struct DecodedSource {
    ImageFormat format = ImageFormat::png;
};

namespace ImageDecoder {

// Detects the source format from its bytes and decodes the upright first
// frame. Throws ImageProcessingError::decodingFailed for anything it cannot
// read.
DecodedSource decodeCGImageSource(std::string_view fileData);

}  // namespace ImageDecoder
}  // namespace tessvane

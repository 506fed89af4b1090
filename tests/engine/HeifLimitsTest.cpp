#include "engine/decode/ImageDecoder.h"
#include "engine/ImageProcessingError.h"
#include "engine/decode/HEIFSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessvane {
namespace {

// Found by fuzzing: an 8 × 8 primary image whose alpha grid claims
// 65535 × 65527 pixels. It must fail without the container library
// allocating the grid (gigabytes).
TEST(HeifLimits, AnOversizedAuxiliaryGridIsRefused) {
    const std::string hostile = test::readFile(std::string(TESSVANE_FIXTURES_DIR) + "/heic-huge-alpha-grid.heic");
    EXPECT_THROW(HEIFSource::decode(hostile), ImageProcessingError);
    EXPECT_THROW(ImageDecoder::decodeCGImageSource(hostile), ImageProcessingError);
}

}  // namespace
}  // namespace tessvane

// One codec's decoder on arbitrary bytes, without the sniffing in front, so
// that inputs that would be refused by their magic still reach the parser.
// TESSVANE_FUZZ_CODEC names the codec's namespace (PngSource, JpegSource, ...).
#include "engine/ImageProcessingError.h"
#include "engine/codecs/AvifSource.h"
#include "engine/codecs/HeifSource.h"
#include "engine/codecs/JpegSource.h"
#include "engine/codecs/JxlSource.h"
#include "engine/codecs/PngSource.h"
#include "engine/codecs/WebPSource.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)tessvane::TESSVANE_FUZZ_CODEC::inspect(bytes);
    } catch (const tessvane::ImageProcessingError&) {
    }
    try {
        (void)tessvane::TESSVANE_FUZZ_CODEC::decode(bytes);
    } catch (const tessvane::ImageProcessingError&) {
    }
    return 0;
}

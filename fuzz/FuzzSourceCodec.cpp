// One codec's decoder on arbitrary bytes, without the sniffing in front, so
// that inputs that would be refused by their magic still reach the parser.
// TESSVANE_FUZZ_CODEC names the codec's namespace (PNGSource, JPEGSource, ...).
#include "engine/ImageProcessingError.h"
#include "engine/decode/AVIFSource.h"
#include "engine/decode/HEIFSource.h"
#include "engine/decode/JPEGSource.h"
#include "engine/decode/JXLSource.h"
#include "engine/decode/PNGSource.h"
#include "engine/decode/WebPSource.h"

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

// Feeds arbitrary bytes through format sniffing, full decoding, light
// inspection and preview loading, as an untrusted file would arrive.
#include "engine/decode/ImageDecoder.h"
#include "engine/decode/RGBABuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tessvane::ImageDecoder::sniffFormat(bytes);
    try {
        const auto decoded = tessvane::ImageDecoder::decodeCGImageSource(bytes);
        const tessvane::RGBABuffer buffer(decoded.image);
        (void)buffer;
    } catch (const tessvane::ImageProcessingError&) {
    }
    try {
        (void)tessvane::ImageDecoder::inspect(bytes, static_cast<std::int64_t>(size));
    } catch (const tessvane::ImageProcessingError&) {
    }
    (void)tessvane::ImageDecoder::loadPreview(bytes, 64);
    return 0;
}

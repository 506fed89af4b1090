// Untrusted bytes through the lossless JPEG to JPEG XL repack as the
// pipeline runs it: libjpeg reads every scan, then libjxl's own JPEG parser
// takes the file. A repack that succeeds must give back the very file it
// was made from; anything else would be a damaged output reported as a
// success.
#include "engine/ImageCompressor.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The JPEG file libjxl rebuilds from a repack; nothing when it cannot, or
// when the file would be longer than `limit`.
std::optional<std::string> reconstruct(const std::string& jxl, std::size_t limit) {
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder || JxlDecoderSubscribeEvents(
                        decoder.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(jxl.data()), jxl.size());
    JxlDecoderCloseInput(decoder.get());
    std::string jpeg(limit, '\0');
    bool started = false;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_JPEG_RECONSTRUCTION:
                // With a JPEG buffer set, the decoder writes the file there
                // instead of pixels.
                if (JxlDecoderSetJPEGBuffer(decoder.get(), reinterpret_cast<std::uint8_t*>(jpeg.data()),
                                            jpeg.size()) != JXL_DEC_SUCCESS) {
                    return std::nullopt;
                }
                started = true;
                break;
            case JXL_DEC_FULL_IMAGE:
                if (!started) return std::nullopt;
                jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(decoder.get()));
                return jpeg;
            default:
                return std::nullopt;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> repacked = tessvane::ImageCompressor::repackJPEGAsJXL(bytes);
    if (!repacked) return 0;
    // One byte of room more than the source, so that a longer rebuild shows
    // as a difference rather than as a lack of room.
    const std::optional<std::string> rebuilt = reconstruct(*repacked, size + 1);
    if (!rebuilt || *rebuilt != bytes) std::abort();
    return 0;
}

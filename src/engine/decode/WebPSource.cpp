#include "engine/decode/WebPSource.h"
#include "engine/owners/WebPOwners.h"

#include "engine/ImageProcessingError.h"
#include "engine/color/ColorProfile.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tessvane::WebPSource {
namespace {

// libwebp has no hook inside a decode, but its incremental decoder takes
// the coded data piece by piece and decodes as far as each piece goes: fed
// in this many pieces, a stop between two of them ends even a large picture
// soon, at the cost of a few more calls.
constexpr std::size_t kPieces = 64;
constexpr std::size_t kMinPieceBytes = 16 * 1024;

// Some writers keep JPEG's APP1 preamble in front of the TIFF structure.
constexpr std::string_view kExifPreamble{"Exif\0\0", 6};

[[noreturn]] void fail() {
    throw ImageProcessingError::decodingFailed();
}

struct ParsedFile {
    webp::DemuxerPtr demuxer;
    SourceInfo info;
    std::uint32_t flags = 0;
};

ParsedFile parse(std::string_view bytes) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    // The full (not partial) demuxer: a truncated file is refused here.
    webp::DemuxerPtr demuxer(WebPDemux(&data));
    if (!demuxer) fail();

    SourceInfo info;
    const std::uint32_t canvasWidth = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t canvasHeight = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!DecodeLimits::allows(canvasWidth, canvasHeight)) fail();
    info.width = static_cast<int>(canvasWidth);
    info.height = static_cast<int>(canvasHeight);
    const std::uint32_t frameCount = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT);
    if (frameCount == 0) fail();
    info.frameCount = static_cast<int>(frameCount);

    const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    if (flags & EXIF_FLAG) {
        const webp::ChunkIterator exif(demuxer.get(), "EXIF");
        if (exif.valid()) {
            std::string_view tiff(reinterpret_cast<const char*>(exif.data().bytes), exif.data().size);
            if (tiff.starts_with(kExifPreamble)) tiff.remove_prefix(kExifPreamble.size());
            info.orientation = orientationFromExif(tiff);
        }
    }
    return {std::move(demuxer), info, flags};
}

ColorSpace colorSpaceOf(const WebPDemuxer* demuxer, std::uint32_t flags) {
    if (!(flags & ICCP_FLAG)) return ColorSpace::sRGB();
    const webp::ChunkIterator iccp(demuxer, "ICCP");
    if (!iccp.valid() || iccp.data().size == 0) return ColorSpace::sRGB();
    // Same rule as every source: sRGB, grey and unreadable profiles mean plain sRGB.
    return ColorProfile::colorSpaceForICC({iccp.data().bytes, iccp.data().bytes + iccp.data().size});
}

}  // namespace

SourceInfo inspect(std::string_view bytes) {
    return parse(bytes).info;
}

DecodedFrame decode(std::string_view bytes, const CallOptions& options) {
    options.throwIfStopped();
    ParsedFile file = parse(bytes);
    const webp::FrameIterator first(file.demuxer.get(), 1);
    if (!first.valid()) fail();

    const auto canvasWidth = static_cast<std::size_t>(file.info.width);
    const auto canvasHeight = static_cast<std::size_t>(file.info.height);
    const auto left = static_cast<std::size_t>(first->x_offset);
    const auto top = static_cast<std::size_t>(first->y_offset);
    const auto width = static_cast<std::size_t>(first->width);
    const auto height = static_cast<std::size_t>(first->height);
    if (first->x_offset < 0 || first->y_offset < 0 || width == 0 || height == 0 ||
        left + width > canvasWidth || top + height > canvasHeight) {
        fail();
    }

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) fail();
    const std::uint8_t* fragment = first->fragment.bytes;
    const std::size_t fragmentSize = first->fragment.size;
    if (WebPGetFeatures(fragment, fragmentSize, &config.input) != VP8_STATUS_OK ||
        static_cast<std::size_t>(config.input.width) != width ||
        static_cast<std::size_t>(config.input.height) != height) {
        fail();
    }

    DecodedFrame frame;
    frame.info = file.info;
    Image& image = frame.image;
    image.width = file.info.width;
    image.height = file.info.height;
    image.bitsPerComponent = 8;
    image.premultiplied = false;
    // The first frame of an animation may cover only part of the canvas; the
    // rest is transparent, whatever background colour the file suggests
    // (viewers ignore it too).
    const bool coversCanvas = width == canvasWidth && height == canvasHeight;
    image.hasAlphaChannel = config.input.has_alpha != 0 || !coversCanvas;
    image.colorSpace = colorSpaceOf(file.demuxer.get(), file.flags);
    image.pixels8.assign(canvasWidth * canvasHeight * 4, 0);

    // Decode straight into the frame's place on the canvas. Blending the
    // first frame onto a transparent canvas is a plain copy.
    const std::size_t stride = canvasWidth * 4;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels8.data() + top * stride + left * 4;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = (height - 1) * stride + width * 4;
    // A lossy picture's filtering runs on one more thread when allowed; libwebp
    // has no other use for threads when decoding.
    config.options.use_threads = options.threadCount() > 1 ? 1 : 0;

    // The pixels go straight to the canvas, which outlives the decoder.
    webp::IncrementalDecoderPtr decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) fail();
    const std::size_t piece = std::max(kMinPieceBytes, fragmentSize / kPieces);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < fragmentSize;) {
        options.throwIfStopped();
        fed = std::min(fragmentSize, fed + piece);
        // The data is all in memory: the decoder reads the growing prefix in
        // place instead of copying each piece.
        status = WebPIUpdate(decoder.get(), fragment, fed);
        options.reportProgress(static_cast<double>(fed) / static_cast<double>(fragmentSize));
    }
    decoder.reset();
    WebPFreeDecBuffer(&config.output);
    options.throwIfStopped();
    // Still suspended after the last piece: the coded data ends too early.
    if (status != VP8_STATUS_OK) fail();
    return frame;
}

}  // namespace tessvane::WebPSource

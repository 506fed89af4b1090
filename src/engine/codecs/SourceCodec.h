#pragma once

#include "engine/Image.h"

#include <cstdint>
#include <string_view>

namespace tessvane {

// Sizes a source may claim before we refuse to decode it. A hostile header
// must not make us allocate gigabytes: beyond these the file fails like any
// undecodable one.
struct DecodeLimits {
    static constexpr int kMaxSide = 65'535;
    static constexpr std::int64_t kMaxPixels = 268'435'456;  // 2^28, 1 GiB as 8-bit RGBA

    static bool allows(std::int64_t width, std::int64_t height) {
        return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
               width * height <= kMaxPixels;
    }
};

// What a source codec reports about a file without decoding its pixels.
struct SourceInfo {
    int width = 0;        // stored size, before orientation
    int height = 0;
    int orientation = 1;  // EXIF orientation 1..8 still to apply (1 when the codec applied it)
    int frameCount = 1;   // frames of an animation, or images in a collection
};

// The first frame of a source, as stored (orientation not yet applied).
struct DecodedFrame {
    Image image;
    SourceInfo info;
};

// Every source codec offers the same two calls, in a namespace of its own
// (PngSource, JpegSource, HeifSource, AvifSource, WebPSource, JxlSource):
//   DecodedFrame decode(std::string_view bytes);
//   SourceInfo inspect(std::string_view bytes);
// Both throw ImageProcessingError::decodingFailed() for anything they
// cannot read, and refuse sizes DecodeLimits does not allow before
// allocating pixel memory.

}  // namespace tessvane

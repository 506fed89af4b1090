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

// The orientation tag (0x0112) of IFD0 in a TIFF-structured EXIF block, the
// part after JPEG's "Exif\0\0" prefix (PNG eXIf and WebP EXIF chunks hold the
// same bytes). 1 when the block is damaged or the tag is absent or out of
// range: a bad tag must not make a readable image fail.
inline int orientationFromExif(std::string_view tiff) {
    const auto size = static_cast<std::uint64_t>(tiff.size());
    if (size < 8) return 1;
    const bool littleEndian = tiff[0] == 'I' && tiff[1] == 'I';
    if (!littleEndian && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto byteAt = [&](std::uint64_t offset) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(tiff[offset]));
    };
    // Callers check offset + width <= size first.
    const auto read = [&](std::uint64_t offset, int width) {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint32_t b = byteAt(offset + static_cast<std::uint64_t>(i));
            value |= littleEndian ? b << (8 * i) : b << (8 * (width - 1 - i));
        }
        return value;
    };
    if (read(2, 2) != 42) return 1;
    const std::uint64_t ifd = read(4, 4);
    if (ifd + 2 > size) return 1;
    const std::uint64_t entryCount = read(ifd, 2);
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        const std::uint64_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > size) break;
        if (read(entry, 2) != 0x0112) continue;
        constexpr std::uint32_t kShort = 3;
        if (read(entry + 2, 2) != kShort || read(entry + 4, 4) < 1) return 1;
        const std::uint32_t value = read(entry + 8, 2);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// Every source codec offers the same two calls, in a namespace of its own
// (PNGSource, JPEGSource, HEIFSource, AVIFSource, WebPSource, JXLSource):
//   DecodedFrame decode(std::string_view bytes);
//   SourceInfo inspect(std::string_view bytes);
// Both throw ImageProcessingError::decodingFailed() for anything they
// cannot read, and refuse sizes DecodeLimits does not allow before
// allocating pixel memory.

}  // namespace tessvane

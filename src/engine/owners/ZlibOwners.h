#pragma once

#include "engine/ImageProcessingError.h"

#include <zlib.h>

namespace tessvane::zlib {

// Owns one zlib deflate stream, released however the compression ends.
struct Deflater {
    explicit Deflater(int level) {
        if (deflateInit(&stream, level) != Z_OK) throw ZlibError();
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream stream{};
};

}  // namespace tessvane::zlib

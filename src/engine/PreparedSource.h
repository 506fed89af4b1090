#pragma once

#include "engine/ImageFormat.h"

#include <cstdint>
#include <memory>

namespace tessvane {

struct PreparedPicture;

// A source decoded, drawn at 8 bits and measured once, so that a change of
// quality or format encodes again without reading and decoding the file
// again. Cheap to copy (the picture is shared and never changes), and safe
// to encode from on several threads at once.
//
// Memory: 4 bytes per pixel for the 8-bit buffer, plus the decoded frame
// when its pixels differ from the buffer's (a 16-bit or premultiplied
// source: 4 or 8 bytes per pixel more), plus the file for a JPEG source: a
// 12-megapixel JPEG photo holds about 52 MB. memoryBytes() says what one
// really holds.
class PreparedSource {
public:
    PreparedSource() = default;
    explicit PreparedSource(std::shared_ptr<const PreparedPicture> picture);

    bool isValid() const { return m_picture != nullptr; }
    ImageFormat sourceFormat() const;
    int width() const;
    int height() const;
    bool hasAlpha() const;
    std::uint64_t memoryBytes() const;

    // The engine's view of it.
    const PreparedPicture& picture() const { return *m_picture; }

private:
    std::shared_ptr<const PreparedPicture> m_picture;
};

}  // namespace tessvane

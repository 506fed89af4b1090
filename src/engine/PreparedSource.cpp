/*
 * Answers size, format and memory questions about a decoded picture by reading the fields of a
 * shared, unchanging PreparedPicture. Copies of a PreparedSource share that one picture through
 * the shared pointer.
 */
#include "engine/PreparedSource.h"

#include "engine/analyze/PreparedPicture.h"

namespace tessvane {

PreparedSource::PreparedSource(std::shared_ptr<const PreparedPicture> picture) : m_picture(std::move(picture)) {}

// Dereferences the picture without a check, so these accessors are for a source whose isValid() is
// true; a default-constructed one holds none.
ImageFormat PreparedSource::sourceFormat() const { return m_picture->sourceFormat; }
int PreparedSource::width() const { return m_picture->characteristics.width; }
int PreparedSource::height() const { return m_picture->characteristics.height; }
bool PreparedSource::hasAlpha() const { return m_picture->hasAlpha; }

// Adds up the byte sizes of every held buffer. The 16-bit pixels count two bytes each, the two ICC
// profiles are counted separately, and the struct itself is included.
std::uint64_t PreparedSource::memoryBytes() const {
    const PreparedPicture& p = *m_picture;
    return p.rgba.pixels.size() + p.image.pixels8.size() + p.image.pixels16.size() * sizeof(std::uint16_t) +
           p.jpegBytes.size() + p.image.colorSpace.icc.size() + p.rgba.colorSpace.icc.size() + sizeof(PreparedPicture);
}

}  // namespace tessvane

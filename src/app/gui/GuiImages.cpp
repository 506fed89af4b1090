/*
 * Copies an engine Image into a QImage. It picks a 64-bit or 32-bit RGBA format, premultiplied or
 * not, from the image's flags.
 */
#include "app/gui/GuiImages.h"

#include <cstring>

namespace tessvane {

QImage toQImage(const Image& image) {
    // Images whose sample buffers fail the consistency check become a null QImage instead of being
    // copied.
    if (!image.hasConsistentSamples()) return {};
    if (image.bitsPerComponent == 16) {
        QImage out(image.width, image.height,
                   image.premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64);
        // Copying goes row by row through scanLine, so it follows the QImage's own row stride.
        // Example: width 100 gives 400 samples, or 800 bytes, per row.
        const std::size_t rowSamples = static_cast<std::size_t>(image.width) * 4;
        for (int y = 0; y < image.height; ++y) {
            std::memcpy(out.scanLine(y), image.pixels16.data() + rowSamples * static_cast<std::size_t>(y),
                        rowSamples * sizeof(std::uint16_t));
        }
        return out;
    }
    QImage out(image.width, image.height,
               image.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(out.scanLine(y), image.pixels8.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    return out;
}

}  // namespace tessvane

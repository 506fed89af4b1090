#pragma once

#include "engine/Image.h"

#include <QImage>

namespace tessvane {

// The engine's picture as a QImage of the same pixels (a copy), for drawing;
// a null image when it has none. Safe on any thread.
QImage toQImage(const Image& image);

}  // namespace tessvane

/*
 * Constructing an RGBABuffer from an Image throws std::logic_error on every call.
 */
#include "engine/RGBABuffer.h"
#include <stdexcept>
namespace tessvane {
RGBABuffer::RGBABuffer(const Image&) { throw std::logic_error("todo"); }
}

/*
 * All three functions throw std::logic_error whatever their arguments, so a caller always gets an
 * exception and never a returned value.
 */
#include "engine/NativeImageIOEncoder.h"
#include <stdexcept>
namespace tessvane::NativeImageIOEncoder {
std::string encode(const Image&, bool, ImageFormat, const EncodingPlan&) { throw std::logic_error("todo"); }
double compressionQuality(ImageFormat, const EncodingPlan&) { throw std::logic_error("todo"); }
std::optional<Image> opaqueCopy(const Image&, bool) { throw std::logic_error("todo"); }
}

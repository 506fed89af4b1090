/*
 * analyze throws std::logic_error on every call, whatever buffer it receives.
 */
#include "engine/ImageAnalyzer.h"
#include <stdexcept>
namespace tessvane::ImageAnalyzer {
ImageCharacteristics analyze(const RGBABuffer&) { throw std::logic_error("todo"); }
}

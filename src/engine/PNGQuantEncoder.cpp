/*
 * Quantizing and both PNG encoders throw std::logic_error on every call; the liq_attr pointer,
 * pixel data and plan passed in are never read.
 */
#include "engine/PNGQuantEncoder.h"
#include <stdexcept>
namespace tessvane::PNGQuantEncoder {
QuantizedImage quantize(liq_attr*, const std::uint8_t*, int, int, float) { throw std::logic_error("todo"); }
std::string encodePalette(const RGBABuffer&, const EncodingPlan&) { throw std::logic_error("todo"); }
std::string encodeLossless(const RGBABuffer&, const EncodingPlan&) { throw std::logic_error("todo"); }
}

/*
 * Each of the three colour-profile functions throws std::logic_error on every call, whatever it is
 * given.
 */
#include "engine/ColorProfile.h"
#include <stdexcept>
namespace tessvane::ColorProfile {
std::optional<std::vector<std::uint8_t>> embeddableICC(const ColorSpace&) { throw std::logic_error("todo"); }
bool isSRGBProfile(const std::vector<std::uint8_t>&) { throw std::logic_error("todo"); }
std::vector<std::uint8_t> displayP3Profile() { throw std::logic_error("todo"); }
}

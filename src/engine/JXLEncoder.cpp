#include "engine/JXLEncoder.h"
#include <stdexcept>
namespace tessvane::JXLEncoder {
std::string encode(const RGBABuffer&, bool, const EncodingPlan&) { throw std::logic_error("todo"); }
std::optional<std::string> transcodeJPEG(std::string_view, int) { throw std::logic_error("todo"); }
double distance(double) { throw std::logic_error("todo"); }
std::vector<std::uint8_t> stripAlpha(const RGBABuffer&) { throw std::logic_error("todo"); }
}

/*
 * All four functions throw std::logic_error on every call, whatever their arguments, so none of
 * them returns a string or a WebPConfig.
 */
#include "engine/WebPEncoder.h"
#include <stdexcept>
namespace tessvane::WebPEncoder {
std::string encode(const RGBABuffer&, const EncodingPlan&, const ImageCharacteristics&) { throw std::logic_error("todo"); }
WebPConfig makeConfig(const RGBABuffer&, const EncodingPlan&, const ImageCharacteristics&) { throw std::logic_error("todo"); }
std::string encodePicture(const RGBABuffer&, const WebPConfig&) { throw std::logic_error("todo"); }
std::string attach(const std::vector<std::uint8_t>&, std::string_view) { throw std::logic_error("todo"); }
}

/*
 * Each of the six PNG-writing functions throws std::logic_error as soon as it is called, whatever
 * it is given. Nothing is returned, and the string the append functions take by reference is left
 * exactly as the caller passed it.
 */
#include "engine/PNGWriter.h"
#include <stdexcept>
namespace tessvane::PNGWriter {
std::string writeIndexedPNG(int, int, const std::vector<std::uint8_t>&, const std::vector<PaletteEntry>&, const std::optional<std::vector<std::uint8_t>>&) { throw std::logic_error("todo"); }
std::string zlibCompress(std::string_view) { throw std::logic_error("todo"); }
std::uint64_t apply(Filter, const std::uint8_t*, const std::uint8_t*, size_t, size_t, std::uint8_t*) { throw std::logic_error("todo"); }
void appendUInt32BE(std::string&, std::uint32_t) { throw std::logic_error("todo"); }
void appendPNGChunk(std::string&, std::string_view, std::string_view) { throw std::logic_error("todo"); }
void appendICCProfileIfPresent(std::string&, const std::optional<std::vector<std::uint8_t>>&) { throw std::logic_error("todo"); }
}

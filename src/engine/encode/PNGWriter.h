#pragma once

#include "engine/CallOptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane {

struct PaletteEntry {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// The engine's own PNG byte writer: signature, chunks, iCCP, filters and the
// indexed-colour file. Throws ZlibError when zlib fails; malformed arguments
// (sizes out of range, too few indices, chunk types not four bytes) throw
// std::invalid_argument, since the pipeline never produces them.
namespace PNGWriter {

enum class Filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

inline constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// IHDR colour types the engine writes, all at bit depth 8.
inline constexpr std::uint8_t kColorTypeRGB = 2;
inline constexpr std::uint8_t kColorTypeIndexed = 3;
inline constexpr std::uint8_t kColorTypeRGBA = 6;

std::string writeIndexedPNG(int width, int height, const std::vector<std::uint8_t>& indices,
                            const std::vector<PaletteEntry>& palette,
                            const std::optional<std::vector<std::uint8_t>>& iccProfile,
                            const CallOptions& options = {});

// zlib container; level 9 up to 2 MiB of input, 6 above. Looks at the stop
// (CancellationError) and reports progress between slices of the input.
std::string zlibCompress(std::string_view data, const CallOptions& options = {});

// Filters count bytes of row against previous (the unfiltered previous row,
// zeros for the first) into out and returns the cost: the sum of the
// filtered bytes read as signed magnitudes.
std::uint64_t apply(Filter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t count,
                    std::size_t bpp, std::uint8_t* out);

void appendUInt32BE(std::string& buffer, std::uint32_t value);
void appendPNGChunk(std::string& buffer, std::string_view type, std::string_view payload);
void appendICCProfileIfPresent(std::string& buffer, const std::optional<std::vector<std::uint8_t>>& icc);

// Signature followed by the IHDR chunk (bit depth 8, no interlace).
void appendHeader(std::string& buffer, int width, int height, std::uint8_t colorType);

}  // namespace PNGWriter
}  // namespace tessvane

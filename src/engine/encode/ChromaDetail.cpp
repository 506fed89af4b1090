#include "engine/encode/ChromaDetail.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::ChromaDetail {
namespace {

// A 2×2 block whose colour differences (blue minus green plus red minus
// green, range within the block, 8-bit levels) spread wider than this has
// a colour edge that 4:2:0 blurs into its neighbours.
constexpr int kStrongSpread = 96;

// Share of such blocks from which full chroma pays. Measured on the
// calibration set (photos scaled to 1280 wide, which only sharpens their
// colour): photos 0.000 to 0.059 %, screenshots 0.21 to 3.7 %, icons 0.27
// to 0.71 %. On the screenshot with the highest distance under 4:2:0,
// quality 75 gave butteraugli 3.94 (JPEG) and 3.70 (AVIF) subsampled against
// 1.63 and 0.54 at full chroma for 8 to 10 % more bytes; on the photos full
// chroma costs 18 to 24 % (JPEG) and 15 to 28 % (AVIF) more bytes at the
// same distance.
constexpr double kFullChromaShare = 0.0015;

// Block rows between two looks at the stop token: a few milliseconds on the
// widest images.
constexpr std::size_t kBlockRowsBetweenStopChecks = 64;

template <typename Sample, int kShift>
bool hasManySharpColourEdges(const Image& image, const std::vector<Sample>& pixels, const CallOptions& options) {
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t blockColumns = width / 2;
    const std::size_t blockRows = static_cast<std::size_t>(image.height) / 2;
    const auto limit =
        static_cast<std::size_t>(static_cast<double>(blockColumns * blockRows) * kFullChromaShare);
    std::size_t sharp = 0;
    for (std::size_t by = 0; by < blockRows; ++by) {
        if (by % kBlockRowsBetweenStopChecks == 0) options.throwIfStopped();
        const Sample* top = pixels.data() + by * 2 * width * 4;
        const Sample* bottom = top + width * 4;
        for (std::size_t bx = 0; bx < blockColumns; ++bx) {
            const std::array<const Sample*, 4> block = {top + bx * 8, top + bx * 8 + 4, bottom + bx * 8,
                                                        bottom + bx * 8 + 4};
            int minBlue = 1 << 10, maxBlue = -(1 << 10), minRed = 1 << 10, maxRed = -(1 << 10);
            bool visible = true;
            for (const Sample* p : block) {
                // Colour under a fully transparent pixel is never seen.
                visible = visible && p[3] != 0;
                const int green = p[1] >> kShift;
                const int blue = (p[2] >> kShift) - green;
                const int red = (p[0] >> kShift) - green;
                minBlue = std::min(minBlue, blue);
                maxBlue = std::max(maxBlue, blue);
                minRed = std::min(minRed, red);
                maxRed = std::max(maxRed, red);
            }
            if (visible && (maxBlue - minBlue) + (maxRed - minRed) > kStrongSpread && ++sharp > limit) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool needsFullChroma(const Image& image, const CallOptions& options) {
    const std::size_t samples = static_cast<std::size_t>(std::max(image.width, 0)) *
                                static_cast<std::size_t>(std::max(image.height, 0)) * 4;
    if (image.bitsPerComponent == 16 && image.pixels16.size() == samples) {
        return hasManySharpColourEdges<std::uint16_t, 8>(image, image.pixels16, options);
    }
    if (image.bitsPerComponent == 8 && image.pixels8.size() == samples) {
        return hasManySharpColourEdges<std::uint8_t, 0>(image, image.pixels8, options);
    }
    return false;
}

}  // namespace tessvane::ChromaDetail

// Writes a synthetic binary PPM of any size to standard output, for the
// memory measurements that need sources from one to hundreds of megapixels
// without shipping them:
//   tessvane_synthetic_ppm WIDTH HEIGHT photo|photo16|flat
// photo: smooth gradients under sensor-like grain with blotches of varying
//        hue, scaled to the image so that every size has the same look.
// photo16: the same at 16 bits per sample, with grain in the low byte so
//        that no writer can store it in 8 bits.
// flat:  a grid of plain panels with a few bars, the kind of content that
//        compresses to almost nothing and takes the lossless paths.

#include "../SyntheticImages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tessvane::bench::hash;

std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void photoRow(int y, int width, int height, std::uint8_t* row) {
    const int blobSide = std::max(16, width / 40);
    for (int x = 0; x < width; ++x, row += 3) {
        const int blob = static_cast<int>(hash(x / blobSide, y / blobSide, 9) % 60);
        const int u = static_cast<int>(static_cast<std::int64_t>(x) * 180 / width);
        const int v = static_cast<int>(static_cast<std::int64_t>(y) * 170 / height);
        for (int c = 0; c < 3; ++c) {
            const int base = c == 0 ? 40 + u : c == 1 ? 30 + v : 200 - (u + v) / 2;
            const int grain = static_cast<int>(hash(x, y, c) % 5) - 2;
            row[c] = clampByte(base + (c == 1 ? blob : blob / 2) + grain);
        }
    }
}

void flatRow(int y, int width, int height, std::uint8_t* row) {
    static const std::uint8_t kColours[6][3] = {{236, 236, 236}, {45, 52, 64},    {30, 120, 215},
                                                {250, 250, 250}, {220, 228, 240}, {200, 60, 50}};
    const int panelY = static_cast<int>(static_cast<std::int64_t>(y) * 4 / height);
    const bool bar = (y * 64 / height) % 8 == 3;
    for (int x = 0; x < width; ++x, row += 3) {
        const int panelX = static_cast<int>(static_cast<std::int64_t>(x) * 4 / width);
        const std::uint8_t* colour = kColours[bar ? 1 : (panelX + panelY * 3) % 6];
        row[0] = colour[0], row[1] = colour[1], row[2] = colour[2];
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT photo|photo16|flat\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const std::string content = argv[3];
    const bool deep = content == "photo16";
    if (width <= 0 || height <= 0 || (content != "photo" && content != "flat" && !deep)) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT photo|photo16|flat\n", argv[0]);
        return 2;
    }
    std::printf("P6\n%d %d\n%d\n", width, height, deep ? 65535 : 255);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    std::vector<std::uint8_t> deepRow(deep ? row.size() * 2 : 0);
    for (int y = 0; y < height; ++y) {
        if (content == "flat") {
            flatRow(y, width, height, row.data());
        } else {
            photoRow(y, width, height, row.data());
        }
        if (deep) {
            // Big-endian samples, the high byte from the 8-bit picture.
            for (std::size_t i = 0; i < row.size(); ++i) {
                deepRow[2 * i] = row[i];
                deepRow[2 * i + 1] = static_cast<std::uint8_t>(hash(static_cast<int>(i), y, 17));
            }
        }
        const std::vector<std::uint8_t>& out = deep ? deepRow : row;
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

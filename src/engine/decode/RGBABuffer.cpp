#include "engine/decode/RGBABuffer.h"

#include "engine/ImageProcessingError.h"
#include "engine/color/ColorProfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace tessvane {
namespace {

// Above this many pixels a high-depth source just loses its low byte: the
// cut-off bounds the cost of the dithered route on very large images.
constexpr std::int64_t kDitherPixelLimit = 40'000'000;

// Ordered-dither index matrix. Scaled by 4 it spreads the offsets over the
// 0..252 range of the low byte that the reduction to 8 bits throws away.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// kUnpremultiply[a][c] = round(c × 255 / a), halves away from zero, clamped
// to 255 (a colour above its alpha is malformed but must not wrap). Rows 0
// and 255 are never read. A table keeps divisions out of the pixel loop.
using UnpremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;

constexpr UnpremultiplyTable makeUnpremultiplyTable() {
    UnpremultiplyTable table{};
    for (unsigned alpha = 1; alpha < 255; ++alpha) {
        for (unsigned colour = 0; colour < 256; ++colour) {
            // Non-negative operands: floor(x + 1/2) is rounding half away from zero.
            const unsigned rounded = (colour * 510 + alpha) / (2 * alpha);
            table[alpha][colour] = static_cast<std::uint8_t>(std::min(rounded, 255u));
        }
    }
    return table;
}

constexpr UnpremultiplyTable kUnpremultiply = makeUnpremultiplyTable();

// Pixels are handled as one 32-bit word where that lets the compiler
// vectorise; alpha is the fourth byte in memory.
constexpr unsigned kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;
constexpr std::uint32_t kAlphaMask = 0xFFu << kAlphaShift;

enum class AlphaMode {
    opaque,         // no alpha channel: whatever the fourth component holds, alpha is 255
    straight,       // samples are final except under alpha 0
    premultiplied,  // colour must be divided by alpha
};

// Brings one row of 8-bit RGBA into the buffer's convention, in place.
// Returns the AND of all alpha values, so that a result below 255 means
// some pixel is translucent.
std::uint32_t finishRow(std::uint8_t* row, std::size_t pixelCount, AlphaMode mode) {
    std::uint32_t alphaAnd = 0xFF;
    switch (mode) {
    case AlphaMode::opaque:
        for (std::size_t i = 0; i < pixelCount; ++i) {
            std::uint32_t word;
            std::memcpy(&word, row + i * 4, 4);
            word |= kAlphaMask;
            std::memcpy(row + i * 4, &word, 4);
        }
        break;
    case AlphaMode::straight:
        // A straight source is kept as it is rather than premultiplied and
        // divided again, which would lose precision at low alpha. Only fully
        // transparent pixels change: their colour is cleared, exactly as the
        // premultiplied route would leave it, so both routes agree.
        for (std::size_t i = 0; i < pixelCount; ++i) {
            std::uint32_t word;
            std::memcpy(&word, row + i * 4, 4);
            const std::uint32_t alpha = (word >> kAlphaShift) & 0xFF;
            alphaAnd &= alpha;
            word = alpha == 0 ? 0 : word;
            std::memcpy(row + i * 4, &word, 4);
        }
        break;
    case AlphaMode::premultiplied:
        for (std::size_t i = 0; i < pixelCount; ++i) {
            std::uint8_t* pixel = row + i * 4;
            const std::uint8_t alpha = pixel[3];
            if (alpha == 255) {
                continue;
            }
            alphaAnd &= alpha;
            if (alpha == 0) {
                pixel[0] = pixel[1] = pixel[2] = 0;
            } else {
                const auto& divide = kUnpremultiply[alpha];
                pixel[0] = divide[pixel[0]];
                pixel[1] = divide[pixel[1]];
                pixel[2] = divide[pixel[2]];
            }
        }
        break;
    }
    return alphaAnd;
}

// Offsets for eight consecutive pixels of row y, repeated per channel since
// the four channels of a pixel share one, so that reducing a row is a plain
// element-wise add-saturate-shift. All zero when not dithering.
using RowOffsets = std::array<std::uint16_t, 32>;

RowOffsets ditherOffsets(std::size_t y, bool dither) {
    RowOffsets offsets{};
    if (dither) {
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            offsets[i] = static_cast<std::uint16_t>(4 * kBayer[y % 8][i / 4]);
        }
    }
    return offsets;
}

// Reduces one row of 16-bit samples to 8 bits, keeping the high byte of
// sample + offset (capped so that 65535 cannot carry into a wrapped 0).
void reduceRow(const std::uint16_t* source, std::uint8_t* destination, std::size_t sampleCount,
               const RowOffsets& offsets) {
    std::size_t i = 0;
    // Staged through local arrays: the compiler then knows the 8-bit output
    // cannot alias the input and vectorises the chunk.
    for (; i + offsets.size() <= sampleCount; i += offsets.size()) {
        std::array<std::uint16_t, 32> in;
        std::array<std::uint8_t, 32> out;
        std::memcpy(in.data(), source + i, sizeof in);
        for (std::size_t k = 0; k < in.size(); ++k) {
            out[k] = static_cast<std::uint8_t>(std::min(unsigned{in[k]} + offsets[k], 65535u) >> 8);
        }
        std::memcpy(destination + i, out.data(), sizeof out);
    }
    for (std::size_t k = 0; i < sampleCount; ++i, ++k) {
        destination[i] = static_cast<std::uint8_t>(std::min(unsigned{source[i]} + offsets[k], 65535u) >> 8);
    }
}

}  // namespace

RGBABuffer::RGBABuffer(const Image& image) {
    if (image.width <= 0 || image.height <= 0) {
        throw ImageProcessingError::contextCreationFailed();
    }
    const auto columns = static_cast<std::size_t>(image.width);
    const auto rows = static_cast<std::size_t>(image.height);
    // Both factors fit in 31 bits, so the product cannot wrap in 64 bits; the
    // byte count is checked against what a vector can hold at all.
    const std::size_t count = columns * rows;
    if (count > pixels.max_size() / 4) {
        throw ImageProcessingError::contextCreationFailed();
    }
    const std::size_t byteCount = count * 4;
    const bool wide = image.bitsPerComponent == 16;
    if ((!wide && image.bitsPerComponent != 8) ||
        (wide ? image.pixels16.size() : image.pixels8.size()) < byteCount) {
        throw ImageProcessingError::contextCreationFailed();
    }

    // Reserved rather than sized: every byte is written below, so zero-filling
    // first would only add one more pass over tens of megabytes.
    std::vector<std::uint8_t> scratch;
    try {
        pixels.reserve(byteCount);
        if (wide) {
            scratch.resize(columns * 4);
        }
    } catch (const std::bad_alloc&) {
        throw ImageProcessingError::contextCreationFailed();
    } catch (const std::length_error&) {
        throw ImageProcessingError::contextCreationFailed();
    }

    width = image.width;
    height = image.height;
    colorSpace = image.colorSpace.isRGB ? image.colorSpace : ColorSpace::sRGB();
    iccProfile = ColorProfile::embeddableICC(colorSpace);

    const AlphaMode mode = !image.hasAlphaChannel ? AlphaMode::opaque
                           : image.premultiplied  ? AlphaMode::premultiplied
                                                  : AlphaMode::straight;
    const bool dither = wide && image.pixelCount() <= kDitherPixelLimit;
    const std::size_t rowSamples = columns * 4;
    std::array<RowOffsets, 8> offsets;
    for (std::size_t y = 0; y < offsets.size(); ++y) {
        offsets[y] = ditherOffsets(y, dither);
    }
    std::uint32_t alphaAnd = 0xFF;
    // Row by row, so that the alpha pass works on a row that is still in cache.
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t offset = y * rowSamples;
        if (wide) {
            reduceRow(image.pixels16.data() + offset, scratch.data(), rowSamples, offsets[y % 8]);
            alphaAnd &= finishRow(scratch.data(), columns, mode);
            pixels.insert(pixels.end(), scratch.begin(), scratch.end());
        } else {
            const std::uint8_t* source = image.pixels8.data() + offset;
            pixels.insert(pixels.end(), source, source + rowSamples);
            alphaAnd &= finishRow(pixels.data() + offset, columns, mode);
        }
    }
    hasAlpha = alphaAnd != 0xFF;
}

}  // namespace tessvane

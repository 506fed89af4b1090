// Pixel-buffer conversion and content analysis on a 12-megapixel photo-like
// image, the size a phone camera produces.

#include "engine/Image.h"
#include "engine/analyze/ImageAnalyzer.h"
#include "engine/decode/RGBABuffer.h"

#include "SyntheticImages.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Builds one synthetic 4000 by 3000 image per benchmark outside the timed loop, then times either
// building an RGBABuffer from it or running ImageAnalyzer::analyze on a buffer that was already
// converted. makePhoto fills four samples per pixel from photoSample, adds an alpha vignette and
// premultiplies when asked, and stores 16-bit samples or their high bytes. The five conversion
// benchmarks differ only in the bit depth and alpha flags they pass to convert. Throughput is
// reported as pixels per iteration.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using tessvane::bench::hash;

// Smooth gradients with grain at 16-bit precision. Most of the grain is the
// same on the three channels, as in a decoded JPEG where neighbouring pixels
// share their chroma.
std::uint16_t photoSample(int x, int y, int channel) {
    // Luma grain uses salt 0 for every channel, so all three channels share it, spanning
    // -512..512; chroma grain is salted per channel and spans -128..128.
    const int lumaGrain = static_cast<int>(hash(x, y, 0) % 1025) - 512;
    const int chromaGrain = static_cast<int>(hash(x, y, channel + 1) % 257) - 128;
    // Each channel ramps along a different axis: at x=1000, y=500 the bases are 12000, 8000 and
    // 10500, before the 4000 offset and the grain are added.
    const int base = channel == 0 ? x * 12 : channel == 1 ? y * 16 : (x + y) * 7;
    const int value = 4000 + base + lumaGrain + chromaGrain;
    return static_cast<std::uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
}

tessvane::Image makePhoto(int bits, bool hasAlpha, bool premultiplied) {
    tessvane::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.bitsPerComponent = bits;
    image.hasAlphaChannel = hasAlpha;
    image.premultiplied = premultiplied;
    // There are four samples per pixel even without alpha: 4000 × 3000 × 4 = 48,000,000 entries,
    // stored in whichever of the two vectors matches the depth.
    const auto count = static_cast<std::size_t>(kWidth) * kHeight * 4;
    if (bits == 16) {
        image.pixels16.resize(count);
    } else {
        image.pixels8.resize(count);
    }
    std::size_t i = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A soft vignette in alpha when there is one, so the alpha paths do real work.
            const int alpha16 = hasAlpha && x < kWidth / 4 ? 32768 + x * 8 : 65535;
            // i advances together with c, so it walks the interleaved samples in row order.
            for (int c = 0; c < 4; ++c, ++i) {
                int sample = c == 3 ? alpha16 : photoSample(x, y, c);
                if (premultiplied && c < 3) {
                    sample = sample * alpha16 / 65535;
                }
                if (bits == 16) {
                    image.pixels16[i] = static_cast<std::uint16_t>(sample);
                } else {
                    // 8-bit images keep only the high byte of the 16-bit value, so the alpha ramp
                    // 32768..40760 becomes 128..159 and opaque 65535 becomes 255.
                    image.pixels8[i] = static_cast<std::uint8_t>(sample >> 8);
                }
            }
        }
    }
    return image;
}

void convert(benchmark::State& state, int bits, bool hasAlpha, bool premultiplied) {
    const tessvane::Image image = makePhoto(bits, hasAlpha, premultiplied);
    // Only the conversion is inside the timed loop; the source image is built once above it.
    for (auto _ : state) {
        tessvane::RGBABuffer buffer(image);
        // Using the converted pixels keeps the compiler from dropping the construction.
        benchmark::DoNotOptimize(buffer.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * image.pixelCount());
}

void BM_RGBABufferOpaque8(benchmark::State& state) { convert(state, 8, false, false); }
void BM_RGBABufferStraight8(benchmark::State& state) { convert(state, 8, true, false); }
void BM_RGBABufferPremultiplied8(benchmark::State& state) { convert(state, 8, true, true); }
void BM_RGBABufferDithered16(benchmark::State& state) { convert(state, 16, false, false); }
void BM_RGBABufferDitheredPremultiplied16(benchmark::State& state) { convert(state, 16, true, true); }

void BM_ImageAnalyzerPhoto12MP(benchmark::State& state) {
    // The analyzer gets an opaque 8-bit conversion that is built once, so only analyze is timed.
    const tessvane::RGBABuffer buffer(makePhoto(8, false, false));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tessvane::ImageAnalyzer::analyze(buffer));
    }
    state.SetItemsProcessed(state.iterations() * buffer.pixelCount());
}

}  // namespace

// Millisecond units fit whole-image passes over 12 million pixels.
BENCHMARK(BM_RGBABufferOpaque8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBABufferStraight8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBABufferPremultiplied8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBABufferDithered16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBABufferDitheredPremultiplied16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageAnalyzerPhoto12MP)->Unit(benchmark::kMillisecond);

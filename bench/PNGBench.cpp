// The two PNG encoders on a 1.5-megapixel photo-like image and a
// screenshot-like one, plus the row filters they are built on. The output
// size is reported with each run so that speed changes can be weighed
// against bytes.

#include "engine/plan/EncodingPlan.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/encode/PNGWriter.h"
#include "engine/decode/RGBABuffer.h"

#include "SyntheticImages.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Generates two synthetic RGBA buffers of 1440 by 1024 pixels: one with smooth, grainy gradients
// and one with flat interface shapes and text-like marks. Each benchmark builds its buffer once,
// before timing starts. run times an encoding lambda and reports pixels per iteration along with
// the byte size of the last PNG produced. The palette and lossless encodes of each buffer take
// their EncodingPlan from plan, with a dithering argument that depends on the content. A separate
// benchmark times PNGWriter::apply for all five filter types on two adjacent photo rows.
constexpr int kWidth = 1440;
constexpr int kHeight = 1024;

using tessvane::bench::hash;

std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

tessvane::RGBABuffer blankBuffer() {
    tessvane::RGBABuffer buffer;
    buffer.width = kWidth;
    buffer.height = kHeight;
    buffer.colorSpace = tessvane::ColorSpace::sRGB();
    // Every byte starts at 255, and the generators write only channels 0 to 2, so alpha stays
    // fully opaque.
    buffer.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 255);
    return buffer;
}

// Smooth gradients under sensor-like grain, with blotches of varying hue.
tessvane::RGBABuffer photoLike() {
    tessvane::RGBABuffer buffer = blankBuffer();
    std::uint8_t* p = buffer.pixels.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 4) {
            // The blob offset is constant over each 96 by 96 block and ranges from 0 to 59; green
            // gets all of it, while red and blue get half.
            const int blob = static_cast<int>(hash(x / 96, y / 96, 9) % 60);
            for (int c = 0; c < 3; ++c) {
                const int base = c == 0 ? 40 + x / 8 : c == 1 ? 30 + y / 6 : 200 - (x + y) / 16;
                const int grain = static_cast<int>(hash(x, y, c) % 5) - 2;
                // Clamping matters near the bottom: at y=1023 green's base is 30 + 170 = 200, and
                // with a blob of 59 and grain of +2 the sum of 261 is clamped to 255.
                p[c] = clampByte(base + (c == 1 ? blob : blob / 2) + grain);
            }
        }
    }
    return buffer;
}

// Flat panels, a title bar, buttons and rows of dark "glyphs" with grey
// anti-aliased edges, on white.
tessvane::RGBABuffer screenshotLike() {
    tessvane::RGBABuffer buffer = blankBuffer();
    std::uint8_t* p = buffer.pixels.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 4) {
            std::uint8_t r = 255, g = 255, b = 255;
            // Layers are chosen in order: the title bar above y=40, then the sidebar left of x=260
            // with highlighted rows after y=60, then a blue button near the bottom right.
            if (y < 40) {
                r = 45, g = 52, b = 64;
            } else if (x < 260) {
                r = g = b = 236;
                if (y % 36 < 28 && y > 60) r = 220, g = 228, b = 240;
            } else if (y > 980 && x > 1200 && x < 1400 && y < 1010) {
                r = 30, g = 120, b = 215;
            }
            // Text lines repeat every 22 rows from y=60, and ink is allowed only on the first 14
            // rows of each line.
            const int line = (y - 60) % 22;
            const bool textArea = (y > 60 && y < 960 && x > 290 && x < 1380 && line < 14) ||
                                  (y < 40 && x > 20 && x < 300 && y > 12 && y < 28) ||
                                  (x < 250 && x > 20 && y > 60 && y % 36 > 8 && y % 36 < 22);
            // Cells 7 pixels wide and one text line tall stay blank when their hash is a multiple
            // of 5, which leaves gaps between runs of marks.
            if (textArea && hash(x / 7, y / 22, 3) % 5 != 0) {
                const std::uint32_t ink = hash(x, (y - 60) / 2, 4) % 4;
                // Ink picks one of four levels for each pixel and pair of rows, and 255 leaves the
                // background unchanged. In the title bar the level is inverted, so ink 30 becomes
                // 225 and shows light on the dark bar.
                const std::uint8_t level = ink == 0 ? 30 : ink == 1 ? 120 : ink == 2 ? 200 : 255;
                if (level < 255) r = g = b = y < 40 ? static_cast<std::uint8_t>(255 - level) : level;
            }
            p[0] = r, p[1] = g, p[2] = b;
        }
    }
    return buffer;
}

tessvane::EncodingPlan plan(float dithering) {
    tessvane::EncodingPlan plan;
    plan.effortTier = 2;  // up to 2 megapixels
    plan.quality = 75;
    plan.dithering = dithering;
    return plan;
}

template <typename Encode>
void run(benchmark::State& state, const tessvane::RGBABuffer& buffer, Encode encode) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string png = encode();
        // Only the size from the last iteration is kept for the bytes counter.
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetItemsProcessed(state.iterations() * buffer.pixelCount());
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PNGPalettePhoto(benchmark::State& state) {
    const tessvane::RGBABuffer buffer = photoLike();
    // The photo buffer is encoded with full dithering.
    run(state, buffer, [&] { return tessvane::PNGQuantEncoder::encodePalette(buffer, plan(1.0f)); });
}

void BM_PNGPaletteScreenshot(benchmark::State& state) {
    const tessvane::RGBABuffer buffer = screenshotLike();
    // The planner gives flat graphics the lightest dithering.
    run(state, buffer, [&] { return tessvane::PNGQuantEncoder::encodePalette(buffer, plan(0.2f)); });
}

void BM_PNGLosslessPhoto(benchmark::State& state) {
    const tessvane::RGBABuffer buffer = photoLike();
    // The lossless benchmarks pass the same dithering as their palette counterparts, so their
    // plans differ only by content.
    run(state, buffer, [&] { return tessvane::PNGQuantEncoder::encodeLossless(buffer, plan(1.0f)); });
}

void BM_PNGLosslessScreenshot(benchmark::State& state) {
    const tessvane::RGBABuffer buffer = screenshotLike();
    run(state, buffer, [&] { return tessvane::PNGQuantEncoder::encodeLossless(buffer, plan(0.2f)); });
}

// The five trial filters over one RGB row of the photo, as the lossless
// encoder runs them for every row.
void BM_PNGRowFilters(benchmark::State& state) {
    const tessvane::RGBABuffer buffer = photoLike();
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * 3;
    std::vector<std::uint8_t> previous(rowBytes), row(rowBytes), out(rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i) {
        // Alpha is stripped from the RGBA buffer: byte i is channel i%3 of pixel i/3, so i=5 reads
        // byte 6. previous comes from row 0, and row comes from row 1, which starts kWidth pixels
        // in.
        previous[i] = buffer.pixels[i / 3 * 4 + i % 3];
        row[i] = buffer.pixels[(kWidth + i / 3) * 4 + i % 3];
    }
    for (auto _ : state) {
        std::uint64_t total = 0;
        // Filters 0 to 4 are cast to the Filter enum, and summing the values apply returns keeps
        // every call observable.
        for (int f = 0; f <= 4; ++f) {
            total += tessvane::PNGWriter::apply(static_cast<tessvane::PNGWriter::Filter>(f), row.data(),
                                                previous.data(), rowBytes, 3, out.data());
        }
        benchmark::DoNotOptimize(total);
    }
    // Each iteration filters 4320 bytes five times, 21,600 bytes in all.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rowBytes) * 5);
}

}  // namespace

BENCHMARK(BM_PNGPalettePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGPaletteScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGLosslessPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGLosslessScreenshot)->Unit(benchmark::kMillisecond);
// No unit is set, so results use the library's default time unit.
BENCHMARK(BM_PNGRowFilters);

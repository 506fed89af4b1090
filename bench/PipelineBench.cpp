// What the per-call options buy a caller that changes its mind:
// - StopLatency: the time from a stop request to the return of an encode of a
//   24-megapixel photo-like picture, per output format (the stop is
//   requested 0.3 s into the encode);
// - QualityChange: the cost of encoding again at another quality from a
//   prepared source against from the file bytes, for 12-megapixel JPEG and
//   HEIC sources (what dragging the quality slider costs the app per image).
// Run: build with -DTESSVANE_BUILD_BENCH=ON, then
//   build/bench/tessvane_bench --benchmark_filter='StopLatency|QualityChange'

#include "engine/ImageCompressor.h"
#include "engine/decode/RGBABuffer.h"
#include "engine/encode/NativeImageIOEncoder.h"
#include "engine/encode/PNGQuantEncoder.h"
#include "engine/plan/EncodingPlan.h"

#include "SyntheticImages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using namespace tessvane;

// Smooth gradients with fine grain: photo-like enough for every codec to
// take its lossy path.
Image photoLike(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels8.resize(static_cast<std::size_t>(width) * height * 4);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = static_cast<int>(bench::hash(x, y, 1) % 9) - 4;
            const int r = (x * 200 / width) + 30 + grain;
            const int g = (y * 180 / height) + 40 + grain;
            const int b = ((x + y) * 150 / (width + height)) + 60 + grain;
            image.pixels8[i++] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            image.pixels8[i++] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            image.pixels8[i++] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            image.pixels8[i++] = 255;
        }
    }
    return image;
}

EncodingPlan lossy(double quality) {
    EncodingPlan plan;
    plan.mode = EncodingPlan::Mode::lossy(quality);
    plan.quality = quality;
    plan.skipAlternative = true;
    plan.effortTier = 1;
    return plan;
}

// Source files made once per run: a 24-megapixel PNG for the stop, 12-megapixel
// JPEG and HEIC for the quality change.
const std::string& sourceFile(const std::string& which) {
    static std::mutex mutex;
    static std::map<std::string, std::string> files;
    const std::lock_guard lock(mutex);
    auto found = files.find(which);
    if (found != files.end()) return found->second;
    std::string bytes;
    if (which == "png24") {
        const Image image = photoLike(6000, 4000);
        EncodingPlan plan = lossy(100);
        plan.effortTier = 0;
        bytes = PNGQuantEncoder::encodeLossless(RGBABuffer(image), plan);
    } else {
        const Image image = photoLike(4000, 3000);
        const ImageFormat format = which == "jpeg12" ? ImageFormat::jpeg : ImageFormat::heic;
        CallOptions options;
        options.threads = 2;
        bytes = NativeImageIOEncoder::encode(image, false, std::nullopt, format, lossy(85), options);
    }
    return files.emplace(which, std::move(bytes)).first->second;
}

const PreparedSource& preparedStopSource() {
    static const PreparedSource prepared = ImageCompressor::prepare(sourceFile("png24"));
    return prepared;
}

void StopLatency(benchmark::State& state) {
    const auto format = static_cast<ImageFormat>(state.range(0));
    const PreparedSource& prepared = preparedStopSource();
    for (auto _ : state) {
        std::stop_source stop;
        CallOptions options;
        options.threads = 2;
        options.stopToken = stop.get_token();
        bool cancelled = false;
        std::thread call([&] {
            try {
                benchmark::DoNotOptimize(ImageCompressor::encode(prepared, format, 75, options));
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
        // Every format takes well over this on 24 megapixels: the stop lands
        // inside the encode ("cancelled" says whether it did).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto requested = std::chrono::steady_clock::now();
        stop.request_stop();
        call.join();
        const auto returned = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(returned - requested).count());
        state.counters["cancelled"] = cancelled ? 1 : 0;
    }
    state.SetLabel(std::string(rawValue(format)));
}
BENCHMARK(StopLatency)
    ->DenseRange(0, 5)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void QualityChange(benchmark::State& state) {
    const std::string source = state.range(0) == 0 ? "jpeg12" : "heic12";
    const bool fromPrepared = state.range(1) == 1;
    const std::string& bytes = sourceFile(source);
    const PreparedSource prepared = fromPrepared ? ImageCompressor::prepare(bytes) : PreparedSource();
    CallOptions options;
    options.threads = 2;
    double quality = 60;
    for (auto _ : state) {
        quality = quality == 60 ? 70 : 60;  // each iteration is a change of quality
        const std::string output = fromPrepared ? ImageCompressor::encode(prepared, ImageFormat::jpeg, quality, options)
                                                : ImageCompressor::encode(bytes, ImageFormat::jpeg, quality, options);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetLabel(source + (fromPrepared ? " from prepared source" : " from file bytes") + ", to JPEG");
}
BENCHMARK(QualityChange)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

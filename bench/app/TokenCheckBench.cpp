// The local API's token check must not tell, by how long it takes, how much
// of a guessed token is right: the time for a guess that differs at its
// first byte, at its last byte, and for the right token.
// Run: build with -DTESSVANE_BUILD_BENCH=ON, then build*/bench/tessvane_app_bench

#include "app/core/LocalAPIRouter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tessvane;

const std::string kToken = "ezbj_" + std::string(43, 'Q');

void TokenCheck(benchmark::State& state) {
    std::string guess = kToken;
    const auto position = state.range(0);
    if (position >= 0) guess[static_cast<std::size_t>(position)] = 'x';
    LocalAPIRequest request;
    request.headers["authorization"] = "Bearer " + guess;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LocalAPIRouter::authorize(request, kToken));
        benchmark::ClobberMemory();
    }
    state.SetLabel(position < 0 ? "right token" : "differs at byte " + std::to_string(position));
}
BENCHMARK(TokenCheck)->Arg(0)->Arg(47)->Arg(-1);

}  // namespace

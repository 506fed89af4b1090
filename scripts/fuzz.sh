#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a bounded time (seconds, default 30) on its seed corpus: fuzz/corpus for
# the image decoders, fuzz/corpus-profiles (and fuzz/profiles.dict) for the
# export profile document, fuzz/corpus-http for the local API's request
# reader.
# A fixed seed keeps runs comparable; new inputs go to a scratch folder and
# the committed corpus stays as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
build="$root/build-fuzz"
# The targets cover the engine and storage; the desktop app is left out of
# this build (clang 14 cannot assemble its coroutines under the fuzzer's
# instrumentation, "Cannot represent a difference across sections").
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSVANE_BUILD_FUZZERS=ON -DTESSVANE_BUILD_TESTS=OFF -DTESSVANE_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in fuzz_image_decoder fuzz_png_source fuzz_jpeg_source fuzz_heif_source fuzz_avif_source \
              fuzz_webp_source fuzz_jxl_source fuzz_jpeg_repack fuzz_export_profiles fuzz_local_api_request; do
  seeds="$root/fuzz/corpus"
  options=()
  if [ "$target" = fuzz_export_profiles ]; then
    seeds="$root/fuzz/corpus-profiles"
    options=(-dict="$root/fuzz/profiles.dict")
  elif [ "$target" = fuzz_local_api_request ]; then
    seeds="$root/fuzz/corpus-http"
  fi
  echo "== $target (${seconds}s)"
  mkdir -p "$scratch/$target"
  # Hostile headers may legitimately claim images up to the decoder's limit
  # (1 GiB of pixels), so the memory ceiling sits above that. Leaks are
  # suppressed only as listed in tests/lsan.supp; a new one inside a library
  # gets an entry there, by function name, once reproduced with the library
  # alone.
  status=0
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    "$build/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=6144 -malloc_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$scratch/$target-" \
    "${options[@]}" "$scratch/$target" "$seeds" >"$scratch/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$target.log"
    mkdir -p "$root/build-fuzz/artifacts"
    cp "$scratch/$target"-* "$root/build-fuzz/artifacts/" 2>/dev/null || true
    echo "$target failed (status $status)"
    exit 1
  fi
done

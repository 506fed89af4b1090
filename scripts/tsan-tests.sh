#!/usr/bin/env bash
# Builds the engine and CLI test suites with ThreadSanitizer into build-tsan/
# and runs them there; among them, many compressions at once over every
# source and output format (ImageCompressorConcurrency). Only those suites
# and the CLI they start are built, to keep CI short.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSVANE_SANITIZE_THREAD=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessvane_engine_tests tessvane_cli_tests tessvane-cli
cd "$build"
# A report fails the test (exit status 66), in the CLI it starts too. Only
# accesses made inside uninstrumented system libraries whose own thread
# hand-offs ThreadSanitizer cannot see are suppressed (tests/tsan.supp).
TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --output-on-failure -j "$(nproc)" -L '^(engine|cli)$'

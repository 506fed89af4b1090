#!/usr/bin/env bash
# The batch window under load, without a screen (Qt's offscreen platform):
# 100 real photos (the six-format set of bench/workspace.sh, each under its
# own name) dropped on the window at once: time to the first thumbnail, to
# every row, to every image encoded, and the event loop's longest stall
# while they encode (goal: at most 50 ms).
# Run: bash bench/window.sh   (results on standard output; run
# bench/workspace.sh once first for the photos)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
corpus="${CORPUS_DIR:-$here/corpus}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessvane_window_driver >&2

mixed="$corpus/.workspace/mixed"
if [ ! -d "$mixed" ] || [ -z "$(ls -A "$mixed")" ]; then
  echo "the six-format photo set is missing: run bash bench/workspace.sh once first" >&2
  exit 1
fi
mapfile -t originals < <(find "$mixed" -maxdepth 1 -type f | sort)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files=()
for ((i = 0; i < 100; i++)); do
  original=${originals[$((i % ${#originals[@]}))]}
  cp "$original" "$work/$i-$(basename "$original")"
  files+=("$work/$i-$(basename "$original")")
done
QT_QPA_PLATFORM=offscreen "$build/bench/tessvane_window_driver" "${files[@]}"

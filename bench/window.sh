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
source "$here/app-bench-setup.sh"
build_bench_targets tessvane_window_driver

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_set "$work" 100
files=("$work"/*)
QT_QPA_PLATFORM=offscreen "$build/bench/tessvane_window_driver" "${files[@]}"

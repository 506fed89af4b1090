#!/usr/bin/env bash
# Renders the batch window (encoded and failed rows), the export history, the
# before/after comparison and each settings tab with the sample images, on
# Qt's offscreen platform (no display needed), into docs/screenshots/, then
# compresses them with tessvane-cli (the views as PNG, the photo comparison
# as JPEG).
#   bash scripts/screenshots.sh            French, the default
#   LANGUAGE=en-US bash scripts/screenshots.sh docs/screenshots/en-US
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/screenshots}"
bash "$root/scripts/build.sh" >&2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  "$root/build/tools/screenshots/tessvane_screenshots" "$root/samples" "$work/raw"
mkdir -p "$out"
cli="$root/build/src/cli/tessvane-cli"
views=("$work/raw/batch-window.png" "$work/raw/history.png" "$work/raw"/settings-*.png)
XDG_DATA_HOME="$work/data" "$cli" "${views[@]}" --format png --quality 85 --output "$out" >/dev/null
XDG_DATA_HOME="$work/data" "$cli" "$work/raw/comparison.png" --format jpeg --quality 80 --output "$out" >/dev/null
ls -l "$out"

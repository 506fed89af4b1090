#!/usr/bin/env bash
# Renders the batch window (encoded and failed rows), the export history, the
# before/after comparison and the settings window with the sample images, on
# Qt's offscreen platform (no display needed), into docs/screenshots/.
#   bash scripts/screenshots.sh            French, the default
#   LANGUAGE=en-US bash scripts/screenshots.sh docs/screenshots/en-US
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/screenshots}"
bash "$root/scripts/build.sh" >&2
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  "$root/build/tools/screenshots/tessvane_screenshots" "$root/samples" "$out"

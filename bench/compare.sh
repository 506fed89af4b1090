#!/usr/bin/env bash
# Compares tessvane-cli with the reference encoder of a format on the corpus
# built by bench/make-corpus.sh, side by side in one run.
#   bench/compare.sh png palette            # vs pngquant --speed 3
#   bench/compare.sh png lossless           # vs optipng -o2
#   bench/compare.sh FORMAT [lossy] [QUALITY] [CATEGORY...]
# Categories: photo screenshot icon drawing large (default: all but large).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
format="${1:?format}"; mode="${2:-lossy}"; quality="${3:-75}"; shift $(( $# < 3 ? $# : 3 ))
categories=("$@"); [ ${#categories[@]} -gt 0 ] || categories=(photo screenshot icon drawing)

bash "$here/make-corpus.sh" >/dev/null
BUILD_DIR="$root/build-bench" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_TESTS=OFF >/dev/null
files=()
for c in "${categories[@]}"; do files+=("$here/corpus/$c"/*.png); done
python3 "$here/compare.py" --cli "$root/build-bench/src/cli/tessvane-cli" --format "$format" --mode "$mode" \
  --quality "$quality" "${files[@]}"

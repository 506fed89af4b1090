#!/usr/bin/env bash
# Installs what is missing, builds, and compresses the sample images shipped in
# samples/ into out/samples (JPEG at quality 75 unless other options are given,
# e.g. scripts/run-samples.sh --format webp --quality 80).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
mkdir -p "$root/out/samples"
status=0
"${BUILD_DIR:-$root/build}/src/cli/tessvane-cli" "$root"/samples/*.{png,jpg,heic,avif,webp,jxl} \
  --output "$root/out/samples" "$@" || status=$?
echo
echo "Outputs are in out/samples (exit status $status)."
exit "$status"

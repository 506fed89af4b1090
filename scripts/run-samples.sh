#!/usr/bin/env bash
# Installs what is missing, builds, and compresses the sample images shipped in
# samples/ into out/samples (WebP at quality 75 unless other options are given,
# e.g. scripts/run-samples.sh --format avif --quality 60). Only the report goes
# to standard output, so `--json` output can be piped to a JSON reader.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
bash "$root/scripts/build.sh" >&2
mkdir -p "$root/out/samples"
status=0
# A later --format on the command line replaces this one.
"${BUILD_DIR:-$root/build}/src/cli/tessvane-cli" "$root"/samples/*.{png,jpg,heic,avif,webp,jxl} \
  --output "$root/out/samples" --format webp "$@" || status=$?
echo >&2
echo "Outputs are in out/samples (exit status $status)." >&2
exit "$status"

#!/usr/bin/env bash
# Peak memory of one whole compression (read, decode, analyse, encode, every
# candidate) by output format, size and content: the figures behind the
# table in src/engine/MemoryEstimate.cpp.
#   bench/memory-profile.sh                 # 1, 4, 16 and 64 megapixels
#   SIZES="1 4" FORMATS="jpeg jxl" bench/memory-profile.sh
#   bench/memory-profile.sh --smallest-limit FILE FORMAT QUALITY
# Each run is tessvane-cli --jobs 1 on one file, alone, under
# /usr/bin/time -v (maximum resident set) with VmPeak (address space) read
# from /proc while it runs, and under prlimit --as=$LIMIT_GIB GiB so that a
# run that goes wild fails instead of taking the machine down. The largest
# runs (64 MP lossless JPEG XL) need about 11 GiB resident, 16 GiB mapped.
# --smallest-limit finds, by bisection, the smallest address-space limit at
# which one compression still succeeds, which checks the VmPeak figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
limit_gib="${LIMIT_GIB:-20}"
work="${MEMORY_PROFILE_DIR:-$here/results/memory-profile}"
mkdir -p "$work/sources"

BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_TESTS=OFF \
  -DTESSVANE_BUILD_BENCH=ON >/dev/null
cli="$build/src/cli/tessvane-cli"
synthetic="$build/bench/tessvane_synthetic_ppm"

# run FILE FORMAT QUALITY [LIMIT_BYTES] -> "rssKiB vmPeakKiB seconds exit"
run() {
  local file=$1 format=$2 quality=$3 as=${4:-$((limit_gib << 30))}
  local out times pid child="" peak=0 value status
  out=$(mktemp -d) times=$(mktemp)
  /usr/bin/time -v -o "$times" prlimit --as="$as" "$cli" "$file" --output "$out" --format "$format" \
    --quality "$quality" --jobs 1 >/dev/null 2>&1 &
  pid=$!
  # prlimit execs the command, so time's only child is the compression.
  while kill -0 "$pid" 2>/dev/null; do
    [ -n "$child" ] || read -r child _ < "/proc/$pid/task/$pid/children" 2>/dev/null || true
    if [ -n "$child" ] && value=$(grep -m1 '^VmPeak' "/proc/$child/status" 2>/dev/null); then
      value=${value//[!0-9]/}
      [ "$value" -gt "$peak" ] && peak=$value
    fi
    sleep 0.005
  done
  status=0; wait "$pid" || status=$?
  # A run that printed its result but failed to write still counts as failed.
  [ "$status" -eq 0 ] && [ -z "$(ls -A "$out")" ] && status=99
  echo "$(awk -F: '/Maximum resident/{gsub(/ /,"",$2);print $2}' "$times") $peak" \
    "$(awk '/Elapsed/{print $NF}' "$times") $status"
  rm -rf "$out" "$times"
}

if [ "${1:-}" = "--smallest-limit" ]; then
  file=$2 format=$3 quality=$4
  low=$((64 << 20)) high=$((limit_gib << 30))
  read -r _ _ _ status < <(run "$file" "$format" "$quality" "$high")
  [ "$status" -eq 0 ] || { echo "fails even at $limit_gib GiB"; exit 1; }
  while [ $((high - low)) -gt $((4 << 20)) ]; do
    mid=$(((low + high) / 2))
    read -r _ _ _ status < <(run "$file" "$format" "$quality" "$mid")
    if [ "$status" -eq 0 ]; then high=$mid; else low=$mid; fi
  done
  echo "$(basename "$file") $format q$quality: succeeds from $((high >> 20)) MiB of address space"
  exit 0
fi

# Sources: photo-like and flat PNGs, 16-bit photo-like PNGs, and JPEGs of
# the photo (quality 92) for the lossless JPEG XL repack.
sides=([1]=1024 [4]=2048 [16]=4096 [64]=8192)
make_source() {  # make_source NAME SIDE CONTENT ENCODER...
  local name=$1 side=$2 content=$3; shift 3
  [ -s "$work/sources/$name" ] || "$synthetic" "$side" "$side" "$content" | "$@" > "$work/sources/$name"
}
make_source tiny.png 16 photo pnmtopng
for size in ${SIZES:-1 4 16 64}; do
  side=${sides[$size]}
  make_source "photo-$size.png" "$side" photo pnmtopng -compression 1
  make_source "photo16-$size.png" "$side" photo16 pnmtopng -compression 1
  make_source "flat-$size.png" "$side" flat pnmtopng -compression 9
  make_source "photo-$size.jpg" "$side" photo cjpeg -quality 92
done

formats=(${FORMATS:-png jpeg heic avif webp jxl})
log="$work/runs.txt"
: > "$log"
printf '%-18s %-5s %4s %10s %10s %9s %s\n' source format q "RSS MiB" "VmPeak MiB" time exit | tee -a "$log"
measure() {
  local file=$1 format=$2 quality=$3
  read -r rss peak seconds status < <(run "$work/sources/$file" "$format" "$quality")
  printf '%-18s %-5s %4s %10d %10d %9s %s\n' "$file" "$format" "$quality" $((rss / 1024)) $((peak / 1024)) \
    "$seconds" "$status" | tee -a "$log"
}
# The tiny source gives each encoder's fixed cost.
for format in "${formats[@]}"; do measure tiny.png "$format" 75; done
for size in ${SIZES:-1 4 16 64}; do
  for format in "${formats[@]}"; do
    # Quality 75 and 95 take different paths: PNG palette against lossless,
    # lossy against lossless or near-lossless alternatives for WebP and JPEG
    # XL, and the JPEG repack for JPEG XL from a JPEG at 90 and above.
    for quality in 75 95; do
      measure "photo-$size.png" "$format" "$quality"
      measure "flat-$size.png" "$format" "$quality"
    done
    measure "photo16-$size.png" "$format" 75
    [ "$format" = jxl ] && measure "photo-$size.jpg" jxl 95
  done
done

# Bytes per pixel above the tiny source's peak, per format: the worst case
# over contents, qualities and sizes of at least 4 megapixels (below that the
# fixed costs dominate and the quotient means little).
echo
echo "Worst bytes per pixel above the fixed cost (sizes >= 4 MP):"
awk -v sides="1:1024 4:2048 16:4096 64:8192" '
  BEGIN { n = split(sides, s, " "); for (i = 1; i <= n; i++) { split(s[i], kv, ":"); side[kv[1]] = kv[2] } }
  NR == 1 { next }
  $1 == "tiny.png" { rss0[$2] = $4; vm0[$2] = $5; next }
  {
    size = $1; sub(/^[a-z0-9]*-/, "", size); sub(/\..*$/, "", size)
    if (size < 4 || $7 != 0) next
    px = side[size] * side[size]
    r = ($4 - rss0[$2]) * 1048576 / px; v = ($5 - vm0[$2]) * 1048576 / px
    if (r > rssMax[$2]) { rssMax[$2] = r; rssAt[$2] = $1 " q" $3 }
    if (v > vmMax[$2]) { vmMax[$2] = v; vmAt[$2] = $1 " q" $3 }
  }
  END {
    printf "%-5s %12s %-24s %12s %-24s %10s %10s\n", "out", "RSS B/px", "(at)", "VmPeak B/px", "(at)", "fixed RSS", "fixed VM"
    for (f in rssMax) printf "%-5s %12.1f %-24s %12.1f %-24s %7d MiB %7d MiB\n", f, rssMax[f], rssAt[f], vmMax[f], vmAt[f], rss0[f], vm0[f]
  }' "$log"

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
printf '%-18s %-5s %4s %10s %10s %9s %4s %12s\n' source format q "RSS MiB" "VmPeak MiB" time exit "source bytes" |
  tee -a "$log"
measure() {
  local file=$1 format=$2 quality=$3
  read -r rss peak seconds status < <(run "$work/sources/$file" "$format" "$quality")
  printf '%-18s %-5s %4s %10.1f %10.1f %9s %4s %12d\n' "$file" "$format" "$quality" "$((rss * 10 / 1024))e-1" \
    "$((peak * 10 / 1024))e-1" "$seconds" "$status" "$(stat -c %s "$work/sources/$file")" | tee -a "$log"
}
# The tiny source gives the idle process's resident size. Its runs are too
# short for VmPeak to be read; the smallest VmPeak of the other runs is the
# idle process with its worker thread's stack and malloc arena.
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
    if [ "$format" = jxl ]; then measure "photo-$size.jpg" jxl 95; fi
  done
done

# Per output format, the line the table in MemoryEstimate.cpp is made of:
# bytes per pixel, the worst of the runs of 16 MP and more (of 4 MP and more
# when no larger size was run); fixed bytes, what the worst run of any size
# needs above that line. Both less the source file and the idle process.
echo
awk -v sides="1:1024 4:2048 16:4096 64:8192" '
  BEGIN { n = split(sides, s, " "); for (i = 1; i <= n; i++) { split(s[i], kv, ":"); side[kv[1]] = kv[2] } }
  NR == 1 || $7 != 0 { next }
  $1 == "tiny.png" { if (rss0 == "" || $4 < rss0) rss0 = $4; next }
  {
    size = $1; sub(/^[a-z0-9]*-/, "", size); sub(/\..*$/, "", size)
    k = ++count; name[k] = $1 " q" $3; format[k] = $2; px[k] = side[size] * side[size]
    rss[k] = $4 * 1048576 - $8; vm[k] = $5 * 1048576 - $8
    if (vm0 == "" || $5 < vm0) vm0 = $5
    if (size + 0 > largest) largest = size + 0
  }
  END {
    floor = largest >= 16 ? 16 : 4
    for (k = 1; k <= count; k++) {
      rss[k] -= rss0 * 1048576; vm[k] -= vm0 * 1048576
      f = format[k]; size = sqrt(px[k]) / 1024; size = size * size
      if (size < floor) continue
      if (rss[k] / px[k] > rb[f]) { rb[f] = rss[k] / px[k]; ra[f] = name[k] }
      if (vm[k] / px[k] > vb[f]) { vb[f] = vm[k] / px[k]; va[f] = name[k] }
    }
    for (k = 1; k <= count; k++) {
      f = format[k]
      if (rss[k] - rb[f] * px[k] > rf[f]) { rf[f] = rss[k] - rb[f] * px[k]; rfa[f] = name[k] }
      if (vm[k] - vb[f] * px[k] > vf[f]) { vf[f] = vm[k] - vb[f] * px[k]; vfa[f] = name[k] }
    }
    printf "idle process: %.0f MiB resident, %.0f MiB mapped with its worker\n", rss0, vm0
    printf "%-5s %-36s %-36s %-28s %-28s\n", "out", "RSS B/px (run)", "VmPeak B/px (run)", "fixed RSS", "fixed VmPeak"
    for (f in rb) printf "%-5s %6.1f %-29s %6.1f %-29s %5.0f MiB %-18s %5.0f MiB %s\n", f, rb[f], ra[f], vb[f], va[f],
      rf[f] / 1048576, rfa[f], vf[f] / 1048576, vfa[f]
  }' "$log"

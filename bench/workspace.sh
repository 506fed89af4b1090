#!/usr/bin/env bash
# The desktop app's workspace under load, without a window:
#  1. 200 real photos in the six formats (built from the corpus of
#     make-corpus.sh with the reference encoders) imported and encoded at
#     once: the event loop's longest stall while encodes run, and the peak
#     resident memory against the workspace's memory budget, with what made
#     it up (the budget in use, encoded outputs, malloc's heap in use and
#     free but kept);
#  2. 50 twelve-megapixel JPEG photos: the time a quality change takes until
#     every image is encoded again, with prepared sources kept (the app's
#     default) and without.
# Run: bash bench/workspace.sh   (results on standard output)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
corpus="${CORPUS_DIR:-$here/corpus}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessvane_workspace_driver >&2
driver="$build/bench/tessvane_workspace_driver"
CORPUS_DIR="$corpus" bash "$here/make-corpus.sh" >&2

work="${WORK_DIR:-$corpus/.workspace}"
mixed="$work/mixed"
large="$work/large12"
mkdir -p "$mixed" "$large"

# Every corpus photo in each of the six formats, once.
for png in "$corpus"/photo/*.png; do
  name=$(basename "${png%.png}")
  [ -f "$mixed/$name.png" ] || cp "$png" "$mixed/$name.png"
  [ -f "$mixed/$name.jpg" ] || cjpeg -quality 90 -outfile "$mixed/$name.jpg" <(pngtopnm "$png")
  [ -f "$mixed/$name.webp" ] || cwebp -quiet -q 85 "$png" -o "$mixed/$name.webp"
  [ -f "$mixed/$name.heic" ] || heif-enc -q 80 "$png" -o "$mixed/$name.heic" >/dev/null
  [ -f "$mixed/$name.avif" ] || avifenc --min 20 --max 30 -s 8 "$png" "$mixed/$name.avif" >/dev/null
  [ -f "$mixed/$name.jxl" ] || cjxl -q 85 -e 3 "$png" "$mixed/$name.jxl" >/dev/null 2>&1
done
# 200 files: the set above, again and again under other names.
mapfile -t originals < <(find "$mixed" -maxdepth 1 -type f | sort)
files=()
for ((i = 0; i < 200; i++)); do
  original=${originals[$((i % ${#originals[@]}))]}
  copy="$work/batch/$i-$(basename "$original")"
  mkdir -p "$work/batch"
  [ -f "$copy" ] || cp "$original" "$copy"
  files+=("$copy")
done

# 12-megapixel JPEG photos (4000 × 3000) made from the corpus's largest.
sources=("$corpus"/large/*.png "$corpus"/photo/Elephants_3840x2160.png "$corpus"/photo/Dune.png)
for ((i = 0; i < ${#sources[@]}; i++)); do
  [ -f "$large/source-$i.jpg" ] ||
    pngtopnm "${sources[$i]}" | pamscale -width 4000 -height 3000 | cjpeg -quality 90 > "$large/source-$i.jpg"
done
twelve=()
for ((i = 0; i < 50; i++)); do
  copy="$large/photo-$i.jpg"
  [ -f "$copy" ] || cp "$large/source-$((i % ${#sources[@]})).jpg" "$copy"
  twelve+=("$copy")
done

echo "== 200 mixed photos imported and encoded (JPEG, quality 75) =="
"$driver" import "${files[@]}"
echo
echo "== quality change on 50 twelve-megapixel photos =="
echo "-- prepared sources kept:"
"$driver" requality "${twelve[@]}"
echo "-- without prepared sources:"
"$driver" requality --no-prepared "${twelve[@]}"

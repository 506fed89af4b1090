#!/usr/bin/env bash
# Memory admission at work: the built tessvane-cli (every file admitted
# through a MemoryBudget sized by MemoryBudget::processBudgetBytes()) against
# tessvane_admission_driver --no-budget (the same batch without admission):
#   (a) a 16,384 x 16,384 flat PNG (268 megapixels, a few hundred kilobytes)
#       to JPEG XL in a batch with ordinary photos, under a low address-space
#       limit: the large file must fail with the out-of-memory text and the
#       photos must succeed, with the batch report intact;
#   (b) --jobs 1000 on 120 photo-sized files from the corpus: peak resident
#       memory from /usr/bin/time -v, without a limit and under one that the
#       unadmitted batch exceeds.
#   bench/memory-admission.sh              # both
#   AS_LIMIT_GIB=3 B_AS_LIMIT_GIB=4 JOBS=1000 COPIES=120 bench/memory-admission.sh
# Every run is alone and under prlimit --as, so nothing here can take the
# machine down.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
as_limit_gib="${AS_LIMIT_GIB:-3}"
jobs="${JOBS:-1000}"
copies="${COPIES:-120}"
# (b) runs once under a limit that only keeps a runaway in check, once under
# one that the batch's peak exceeds.
safety_gib="${SAFETY_GIB:-16}"
b_limit_gib="${B_AS_LIMIT_GIB:-4}"
work="${MEMORY_ADMISSION_DIR:-$here/results/memory-admission}"
rm -rf "$work/out"
mkdir -p "$work/sources" "$work/out"

bash "$here/make-corpus.sh" >/dev/null
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_TESTS=OFF \
  -DTESSVANE_BUILD_BENCH=ON >/dev/null
cli="$build/src/cli/tessvane-cli"
driver="$build/bench/tessvane_admission_driver"
synthetic="$build/bench/tessvane_synthetic_ppm"

huge="$work/sources/flat-16384.png"
[ -s "$huge" ] || "$synthetic" 16384 16384 flat | pnmtopng -compression 9 > "$huge"
photos=("$here"/corpus/photo/*.png)

peak_of() { awk -F: '/Maximum resident/{gsub(/ /,"",$2);printf "%.0f MiB", $2/1024}' "$1"; }
exit_of() { awk '/Exit status/{print $NF}' "$1"; }

echo "== (a) $(basename "$huge") ($(($(stat -c %s "$huge") / 1024)) KiB, 268 MP) and ${#photos[@]} photos" \
  "to JPEG XL, prlimit --as=${as_limit_gib}G, --jobs 2"
for program in cli unadmitted; do
  rm -rf "$work/out"/*
  times="$work/a-$program.time"
  log="$work/a-$program.log"
  if [ "$program" = cli ]; then
    command=("$cli" --output "$work/out" --format jxl --quality 75 --jobs 2 "$huge" "${photos[@]}")
  else
    command=("$driver" --no-budget --output "$work/out" --format jxl --quality 75 --jobs 2 "$huge" "${photos[@]}")
  fi
  /usr/bin/time -v -o "$times" prlimit --as=$((as_limit_gib << 30)) "${command[@]}" > "$log" 2>&1 || true
  echo "-- $program: exit $(exit_of "$times"), peak RSS $(peak_of "$times"), $(ls "$work/out" | wc -l) outputs"
  # The large file's line, and a count of the others.
  grep -a "flat-16384" "$log" | head -3 | sed 's/^/   /'
  grep -a "^budget" "$log" | sed 's/^/   /' || true
  ok=$(grep -ac -e "^ok " -e " → " "$log" || true)
  echo "   other files succeeded: $ok of ${#photos[@]}"
  grep -a -m3 -e "JXL_CHECK" -e "Illegal" -e "Aborted" "$log" | sed 's/^/   /' || true
done

echo
echo "== (b) --jobs $jobs on $copies photo-sized sources (copies of the corpus photos) to JPEG," \
  "without a limit and under prlimit --as=${b_limit_gib}G"
batch="$work/sources/batch"
mkdir -p "$batch"
sizes=("${photos[@]}" "$here"/corpus/large/*.png)
for i in $(seq 1 "$copies"); do
  source="${sizes[$(((i - 1) % ${#sizes[@]}))]}"
  [ -e "$batch/$i.png" ] || ln -s "$source" "$batch/$i.png"
done
files=("$batch"/*.png)
for limit_gib in "$safety_gib" "$b_limit_gib"; do
  for program in cli unadmitted; do
    rm -rf "$work/out"/*
    times="$work/b-$program-$limit_gib.time"
    log="$work/b-$program-$limit_gib.log"
    if [ "$program" = cli ]; then
      command=("$cli" --output "$work/out" --format jpeg --quality 75 --jobs "$jobs" "${files[@]}")
    else
      command=("$driver" --no-budget --output "$work/out" --format jpeg --quality 75 --jobs "$jobs" "${files[@]}")
    fi
    /usr/bin/time -v -o "$times" prlimit --as=$((limit_gib << 30)) "${command[@]}" > "$log" 2>&1 || true
    echo "-- $program, --as=${limit_gib}G: exit $(exit_of "$times"), peak RSS $(peak_of "$times")," \
      "$(ls "$work/out" | wc -l) of $copies outputs, $(awk '/Elapsed/{print $NF}' "$times") elapsed"
    grep -a "^budget" "$log" | sed 's/^/   /' || true
    grep -a -m2 -e "terminate" -e "Aborted" -e "Mémoire" "$log" | sed 's/^/   /' || true
  done
done

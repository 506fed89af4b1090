# Sourced by the desktop app's benchmark scripts (hot-folders.sh,
# window.sh): builds the given targets in Release into $build and offers the
# six-format photo set of bench/workspace.sh in copies under distinct names.
# Expects $here (the bench folder) to be set.
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
corpus="${CORPUS_DIR:-$here/corpus}"

build_bench_targets() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >&2
}

mixed="$corpus/.workspace/mixed"
if [ ! -d "$mixed" ] || [ -z "$(ls -A "$mixed")" ]; then
  echo "the six-format photo set is missing: run bash bench/workspace.sh once first" >&2
  exit 1
fi
mapfile -t originals < <(find "$mixed" -maxdepth 1 -type f | sort)

# COUNT copies of the set, one after the other, under distinct names in DIR.
make_set() {
  local dir="$1" count="$2"
  mkdir -p "$dir"
  for ((i = 0; i < count; i++)); do
    original=${originals[$((i % ${#originals[@]}))]}
    cp "$original" "$dir/$i-$(basename "$original")"
  done
}

#!/usr/bin/env bash
# Hot folders under load, without a window (the app's own model and engine):
#  1. 500 real photos in the six formats copied at once into a watched
#     folder: every file converted exactly once, the time from the first
#     file written to the first output, from the last file written to the
#     last output, and the peak resident memory;
#  2. a hot folder converting 200 photos while a client imports 30 photos
#     through the local API and exports them, in the same process, then each
#     of the two alone: how long each takes beside the other and alone, and
#     how many conversions the hot folder made while the client's import and
#     export ran (neither side waits for the other to finish).
# The photos are those of bench/workspace.sh (the corpus of make-corpus.sh in
# the six formats). Run: bash bench/hot-folders.sh   (results on standard output;
# SKIP_BURST=1 runs the second part only)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/app-bench-setup.sh"
build_bench_targets tessvane_hot_folder_driver
driver="$build/bench/tessvane_hot_folder_driver"

work="$(mktemp -d)"
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_set "$work/set500" 500
make_set "$work/set200" 200
make_set "$work/api30" 30
mkdir -p "$work/empty"

run_driver() {  # files dir, extra args...
  local files="$1"
  shift
  rm -rf "$work/home" "$work/in" "$work/out"
  mkdir -p "$work/home/config/Tessvane"
  printf '%s' "${settings:-}" > "$work/home/config/Tessvane/Tessvane.conf"
  # exec: started in the background, $! is the driver itself, which the
  # script stops with SIGTERM.
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" HOT_FOLDER_TIMELINE="$work/timeline" \
    exec "$driver" "$work/in" "$work/out" "$files" "$@"
}

if [ -z "${SKIP_BURST:-}" ]; then
  echo "== 500 photos copied at once into a watched folder (JPEG, quality 75) =="
  (run_driver "$work/set500")
  echo
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
token="ezbj_$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
settings=$(printf '[General]\nlocalAPIEnabled=true\nlocalAPIPort=%s\nlocalAPIToken=%s\n' "$port" "$token")
api="http://127.0.0.1:$port/v1"
auth="Authorization: Bearer $token"
paths=$(printf '"%s",' "$work"/api30/* | sed 's/,$//')

# Imports the 30 photos, exports them once encoded, clears; prints the
# seconds it took and the wall-clock window it ran in.
api_client() {
  for _ in $(seq 100); do curl -fs -H "$auth" "$api/status" >/dev/null && break; sleep 0.1; done
  sleep 1.5  # the driver starts copying its files one second after it starts
  local start end
  start=$(date +%s.%N)
  curl -fsS -H "$auth" -d "{\"paths\":[$paths]}" "$api/import" >/dev/null
  curl -fsS --max-time 900 -H "$auth" -d "{\"folder\":\"$work/exported\",\"waitTimeoutSeconds\":600}" "$api/export" >/dev/null
  end=$(date +%s.%N)
  curl -fs -H "$auth" -X POST "$api/clear" >/dev/null
  echo "$start $end"
}

shared_run() {  # files dir for the hot folder
  rm -rf "$work/exported"
  mkdir -p "$work/exported"
  (run_driver "$1" --api > "$work/driver.out") &
  pid=$!
  window=$(api_client)
  # The driver prints its figures once its hot folder is done.
  while ! grep -q "copy time" "$work/driver.out" 2>/dev/null; do sleep 0.5; done
  kill -TERM "$pid"
  wait "$pid" || true
  read -r start end <<< "$window"
  exported=$(find "$work/exported" -type f | wc -l)
  during=$(awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e' "$work/timeline" | wc -l)
  awk -v s="$start" -v e="$end" -v n="$exported" \
    'BEGIN { printf "API import + export of 30 photos: %.1f s (%d files exported)\n", e - s, n }'
  echo "hot-folder conversions made during it: $during"
  cat "$work/driver.out"
}

echo "== 200 photos through a hot folder while the local API imports and exports 30 =="
shared_run "$work/set200"
echo
echo "== the hot folder alone (200 photos) =="
(settings="" run_driver "$work/set200")
echo
echo "== the local API alone (30 photos) =="
shared_run "$work/empty"

#!/usr/bin/env bash
# The local API under load, against a real tessvane --headless on loopback:
#  1. GET /v1/status with wrk, 100 connections: requests per second and
#     latency percentiles;
#  2. the same with 1,000 concurrent connections;
#  3. 10,000 malformed requests (four clients at once), then the server's
#     resident memory before and after and one more status request;
#  4. the token check's time for a guess wrong at its first byte, at its
#     last byte, and for the right token (Google Benchmark).
# Run: bash bench/local-api.sh   (results on standard output)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
duration="${DURATION:-10s}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessvane tessvane_app_bench >&2

home="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
token="ezbj_$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
mkdir -p "$home/config/Tessvane"
printf '[General]\nlocalAPIEnabled=true\nlocalAPIPort=%s\nlocalAPIToken=%s\n' "$port" "$token" \
  > "$home/config/Tessvane/Tessvane.conf"
# wrk holds its connections in descriptors too.
ulimit -n "$(ulimit -Hn)"
# Off the session bus: the measured instance must not answer (or take) the
# desktop's automation calls.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" "$build/src/app/tessvane/tessvane" --headless 2>/dev/null &
pid=$!
url="http://127.0.0.1:$port/v1/status"
for _ in $(seq 50); do curl -fs -H "Authorization: Bearer $token" "$url" >/dev/null && break; sleep 0.1; done
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }

echo "== GET /v1/status, 2 threads, 100 connections, $duration =="
wrk -t2 -c100 -d"$duration" --latency -H "Authorization: Bearer $token" "$url"
echo
echo "== GET /v1/status, 2 threads, 1000 connections, $duration =="
wrk -t2 -c1000 -d"$duration" --latency -H "Authorization: Bearer $token" "$url"
echo
echo "== 10,000 malformed requests =="
echo "resident memory before: $(rss)"
python3 - "$port" <<'PY'
import socket, sys, threading
port = int(sys.argv[1])
answers = {}
lock = threading.Lock()
def client(count):
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GARBAGE\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/1.1 ") else "none"
        with lock:
            answers[status] = answers.get(status, 0) + 1
threads = [threading.Thread(target=client, args=(2500,)) for _ in range(4)]
for t in threads: t.start()
for t in threads: t.join()
print("answers by status:", answers)
PY
echo "resident memory after: $(rss)"
echo "status afterwards: $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$url")"
echo
echo "== token check =="
"$build/bench/tessvane_app_bench" --benchmark_filter=TokenCheck

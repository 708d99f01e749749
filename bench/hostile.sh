#!/usr/bin/env bash
# Latency of a normal signed-in client on GET / (the overview page, through
# the local backend) with and without attackers: 200 idle connections and
# 32 slow senders that each send one header byte a second (reconnecting when
# the server drops them).
#
#   bench/hostile.sh [requests]
#
# Prints the normal client's p50 and p99 both ways and their ratio (target:
# p99 under attack below 3 times p99 without). Loopback only; every process
# it starts is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
requests="${1:-300}"
port=9183
[[ -x build/mailweb && -x build/backend/mailweb-admin ]] || { echo "build first: scripts/build" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing: scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export MAILWEB_DATA="$work/data" PATH="$PWD/build/backend:$PATH"
mkdir -p "$MAILWEB_DATA"
printf 'bench-password' | mailweb-admin user-add taro 1001 taro@example.ac.jp >/dev/null
build/mailweb -port "$port" >"$work/server.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/login" && break; sleep 0.1; done
curl -s -o /dev/null -c "$work/jar" --data 'username=taro&password=bench-password' "http://127.0.0.1:$port/login"
status=$(curl -s -o /dev/null -b "$work/jar" -w '%{http_code}' "http://127.0.0.1:$port/")
[[ "$status" == 200 ]] || { echo "the signed-in overview answered $status" >&2; exit 1; }

# One connection, `requests` requests one after another; prints p50 and p99
# in milliseconds.
measure() {
  local urls=()
  for _ in $(seq "$requests"); do urls+=(-o /dev/null "http://127.0.0.1:$port/"); done
  curl -s -b "$work/jar" -w '%{time_total}\n' "${urls[@]}" | sort -n |
    awk '{ t[NR] = $1 * 1000 } END { printf "%.1f %.1f\n", t[int(NR * 0.5)], t[int(NR * 0.99)] }'
}

read -r p50 p99 < <(measure)
echo "without attackers: p50 ${p50} ms, p99 ${p99} ms"

cat >"$work/attack.py" <<'PY'
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s
idle = [connect() for _ in range(200)]
head = b"GET /login HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100000
slow = [[connect(), 0] for _ in range(32)]
end = time.time() + seconds
while time.time() < end:
    for entry in slow:
        try:
            entry[0].send(head[entry[1]:entry[1] + 1])
            entry[1] += 1
        except OSError:
            entry[0].close()
            entry[0], entry[1] = connect(), 0
    time.sleep(1)
PY
python3 "$work/attack.py" "$port" 600 & pids+=($!)
sleep 2
read -r a50 a99 < <(measure)
echo "with attackers:    p50 ${a50} ms, p99 ${a99} ms"
awk -v a="$a99" -v b="$p99" 'BEGIN { printf "p99 ratio: %.2f (target < 3)\n", (b > 0 ? a / b : 0) }'

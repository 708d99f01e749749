#!/usr/bin/env bash
# The server under hostile traffic, on the local backend, in two parts.
#
# Latency: a normal signed-in client's p50/p99 on GET / (the overview page)
# without and with attackers: 200 idle connections and 32 slow senders that
# each send one header byte a second (reconnecting when the server drops
# them). Target: p99 under attack below 3 times p99 without.
#
# Memory: hostile request bodies, `parallel` of a kind at once (default 4):
# a 10 MB form body (one value of 10 MB) and a 10,000-parameter body (10 MB
# in all), each to /login and to a signed-in member edit (POST
# /members/NAME), each kind on a fresh server. Prints the answers' statuses
# and the server's peak RSS (VmHWM) for each kind, and whether the server
# survived. Target: peak RSS under 64 MB through the whole run.
#
#   bench/hostile.sh [requests] [parallel]
#
# Loopback only; every process it starts is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
requests="${1:-300}"
parallel="${2:-4}"
port=9183
command -v python3 >/dev/null || { echo "python3 is missing: scripts/setup" >&2; exit 1; }
source bench/lib.sh
bench_need build/mailweb build/backend/mailweb-admin build/backend/mm-create

bench_make_account
mm-create hostile "$bench_owner" 2001
printf '+m%06d@example.org\n' $(seq 20) | mm-members hostile
bench_start_server "$port"
pid=$bench_server_pid
cookie=$(bench_login "$port")
status=$(curl -s -o /dev/null -H "Cookie: $cookie" -w '%{http_code}' "http://127.0.0.1:$port/")
[[ "$status" == 200 ]] || { echo "the signed-in overview answered $status" >&2; exit 1; }
echo "server RSS at start: $(bench_rss "$pid" VmRSS) MB"

# One connection, `requests` requests one after another; prints p50 and p99
# in milliseconds.
measure() {
  local urls=()
  for _ in $(seq "$requests"); do urls+=(-o /dev/null "http://127.0.0.1:$port/"); done
  curl -s -H "Cookie: $cookie" -w '%{time_total}\n' "${urls[@]}" | sort -n |
    awk '{ t[NR] = $1 * 1000 } END { printf "%.1f %.1f\n", t[int(NR * 0.5)], t[int(NR * 0.99)] }'
}

read -r p50 p99 < <(measure)
echo "without attackers: p50 ${p50} ms, p99 ${p99} ms"

cat >"$bench_tmp/attack.py" <<'PY'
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
python3 "$bench_tmp/attack.py" "$port" 600 &
attack_pid=$!
bench_pids+=("$attack_pid")
sleep 2
read -r a50 a99 < <(measure)
echo "with attackers:    p50 ${a50} ms, p99 ${a99} ms"
awk -v a="$a99" -v b="$p99" 'BEGIN { printf "p99 ratio: %.2f (target < 3)\n", (b > 0 ? a / b : 0) }'
kill "$attack_pid" 2>/dev/null || true
wait "$attack_pid" 2>/dev/null || true

# The bodies: one value of 10 MB, and 10,000 parameters of 1,000 bytes.
python3 - "$bench_tmp" <<'PY'
import sys
d = sys.argv[1]
big = "u" * 10_000_000
many = "&".join("p%05d=%s" % (i, "v" * 1000) for i in range(10_000))
members = "".join("m%06d%%40example.org%%0D%%0A" % i for i in range(400_000))[:10_000_000]
open(d + "/login-big", "w").write("username=" + big + "&password=x")
open(d + "/login-many", "w").write("username=taro&password=x&" + many)
open(d + "/members-big", "w").write("membersStr=" + members)
open(d + "/members-many", "w").write("membersStr=m000001%40example.org&" + many)
PY

# The server's peak RSS (VmHWM) during each kind, sampled while the process
# lives (its /proc entry is gone once it dies); the overall peak across all.
sample_peak() {
  while kill -0 "$1" 2>/dev/null; do
    v=$(bench_rss "$1" VmHWM 2>/dev/null || true)
    # Renamed into place, so that a reader never sees it half written.
    [[ -n "$v" ]] && echo "$v" >"$bench_tmp/peak.new" && mv "$bench_tmp/peak.new" "$bench_tmp/peak"
    sleep 0.05
  done
}
overall=0
deaths=0

# hostile LABEL PATH BODY-FILE: `parallel` posts at once, to a fresh server
# (so that no kind pays for what an earlier one left); prints the statuses
# (000: no answer) and the peak RSS during them, and whether the server died.
hostile() {
  local label=$1 path=$2 body=$3 i senders=() sampler peak note=""
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  bench_start_server "$port"
  pid=$bench_server_pid
  cookie=$(bench_login "$port")
  bench_reset_peak "$pid"
  echo 0 >"$bench_tmp/peak"
  sample_peak "$pid" &
  sampler=$!
  for ((i = 0; i < parallel; i++)); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 -H "Cookie: $cookie" \
      -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "@$bench_tmp/$body" \
      "http://127.0.0.1:$port$path" >"$bench_tmp/status.$i" &
    senders+=($!)
  done
  for i in "${senders[@]}"; do wait "$i" || true; done
  sleep 0.2
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  peak=$(cat "$bench_tmp/peak")
  ((peak > overall)) && overall=$peak
  if ! kill -0 "$pid" 2>/dev/null; then
    deaths=$((deaths + 1))
    note="  SERVER DIED: $(grep -m1 -e 'terminate called' -e 'what()' "$bench_tmp/server.log" || echo 'see its log')"
  fi
  printf '%-36s statuses: %-14s peak RSS %4s MB%s\n' "$label" \
    "$(cat "$bench_tmp"/status.* | sort | uniq -c | awk '{ printf "%s×%s ", $2, $1 }')" "$peak" "$note"
  rm -f "$bench_tmp"/status.*
}
hostile "10 MB body to /login" /login login-big
hostile "10,000 parameters to /login" /login login-many
hostile "10 MB body to a member edit" /members/hostile members-big
hostile "10,000 parameters to a member edit" /members/hostile members-many
sleep 2
kill -0 "$pid" 2>/dev/null && echo "server RSS 2 s after the last kind: $(bench_rss "$pid" VmRSS) MB"
echo "server peak RSS: $overall MB (target < 64); the server died $deaths times"

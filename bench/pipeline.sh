#!/usr/bin/env bash
# Throughput of a page rendered through all eleven stages of the pipeline
# (the sign-in page of build/mailweb) against two bare "hello" servers with
# TCP_NODELAY, cpp-httplib's and Boost.Beast's, with the same wrk settings in
# the same run; then the server's peak memory after 64 concurrent
# connections on GET /.
#
#   bench/pipeline.sh [seconds] [connections]
#
# Prints the three rates and the ratios (target: the full pipeline at least
# 0.8 times the bare cpp-httplib hello) and the peak RSS (target: < 32 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
connections="${2:-32}"
threads=2
app_port=9181
bare_port=9182
beast_port=9184
for program in build/mailweb build/bench/hello_server build/bench/beast_hello_server; do
  [[ -x $program ]] || { echo "build first: scripts/build" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing: scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
MAILWEB_DATA="$work" build/mailweb -port "$app_port" >"$work/server.log" 2>&1 & pids+=($!)
app_pid=$!
build/bench/hello_server "$bare_port" 32 & pids+=($!)
build/bench/beast_hello_server "$beast_port" 2 & pids+=($!)
for port in $app_port $bare_port $beast_port; do
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
done
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$app_port/login")
[[ "$status" == 200 ]] || { echo "the sign-in page answered $status" >&2; exit 1; }

rate() { wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Three interleaved rounds, so that a passing disturbance of the machine
# touches all three servers alike; each figure is the median of its rounds.
apps=() bares=() beasts=()
for _ in 1 2 3; do
  apps+=("$(rate "http://127.0.0.1:$app_port/login")")
  bares+=("$(rate "http://127.0.0.1:$bare_port/")")
  beasts+=("$(rate "http://127.0.0.1:$beast_port/")")
done
app=$(median "${apps[@]}")
bare=$(median "${bares[@]}")
beast=$(median "${beasts[@]}")
echo "full pipeline (GET /login): $app requests/s"
echo "bare cpp-httplib hello:     $bare requests/s"
echo "bare Beast hello:           $beast requests/s"
awk -v a="$app" -v b="$bare" 'BEGIN { printf "ratio to cpp-httplib: %.2f (target >= 0.80)\n", a / b }'
awk -v a="$app" -v b="$beast" 'BEGIN { printf "ratio to Beast:       %.2f\n", a / b }'

wrk -t"$threads" -c64 -d"${seconds}s" "http://127.0.0.1:$app_port/" >/dev/null
awk '/VmHWM/ { printf "peak RSS after 64 connections on GET /: %.1f MB (target < 32)\n", $2 / 1024 }' "/proc/$app_pid/status"

#!/usr/bin/env bash
# Throughput of a page rendered through all eleven stages of the pipeline
# (the sign-in page of build/mailweb) against a bare cpp-httplib "hello"
# server with TCP_NODELAY, with the same wrk settings in the same run.
#
#   bench/pipeline.sh [seconds] [connections]
#
# Prints both figures and the ratio; the target is a ratio of at least 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
connections="${2:-32}"
threads=2
app_port=9181
bare_port=9182
[[ -x build/mailweb && -x build/bench/hello_server ]] || { echo "build first: scripts/build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/setup" >&2; exit 1; }

log=$(mktemp)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$log"; }
pids=()
trap cleanup EXIT
MAILWEB_DATA=$(mktemp -d) build/mailweb -port "$app_port" >"$log" 2>&1 & pids+=($!)
build/bench/hello_server "$bare_port" 32 & pids+=($!)
for port in $app_port $bare_port; do
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
done
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$app_port/login")
[[ "$status" == 200 ]] || { echo "the sign-in page answered $status" >&2; exit 1; }

rate() { wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
app=$(rate "http://127.0.0.1:$app_port/login")
bare=$(rate "http://127.0.0.1:$bare_port/")
echo "full pipeline (GET /login): $app requests/s"
echo "bare cpp-httplib hello:     $bare requests/s"
awk -v a="$app" -v b="$bare" 'BEGIN { printf "ratio: %.2f (target >= 0.50)\n", a / b }'

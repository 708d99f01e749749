#!/usr/bin/env bash
# Throughput of the owner's overview (an owner of 50 lists) and of a
# 300-member list's member page on the local backend, each against a bare
# server that starts /bin/true once per request and waits for it (the floor
# of any page that asks a backend command), with the same wrk settings in the
# same run.
#
#   bench/pages.sh [seconds] [connections]
#
# Prints requests/s and p50 latency of each page and of the bare server, and
# each page's ratio to the bare server (target: at least 0.40).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
connections="${2:-8}"
source bench/lib.sh
bench_need build/mailweb build/bench/spawn_server build/backend/mm-lists build/backend/mailweb-admin
command -v wrk >/dev/null || { echo "wrk is missing: scripts/setup" >&2; exit 1; }
app_port=9183
bare_port=9184

bench_make_account
for i in $(seq -w 1 49); do bench_make_list "list-$i" 5; done
bench_make_list big300 300
bench_start_server "$app_port"
bench_start_bare "$bare_port"
cookie=$(bench_login "$app_port")
[[ -n "$cookie" ]] || { echo "cannot sign in" >&2; exit 1; }
for path in / /members/big300; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$app_port$path")
  [[ "$status" == 200 ]] || { echo "$path answered $status" >&2; exit 1; }
done
lists=$(curl -s -H "Cookie: $cookie" "http://127.0.0.1:$app_port/" | grep -c '/members/' || true)
echo "owner's overview shows $lists member links (50 lists)"

# "RATE P50" of one wrk run.
measure() {
  wrk --latency -t2 -c"$connections" -d"${seconds}s" -H "Cookie: $cookie" "$1" |
    awk '/Requests\/sec/ { rate = $2 } $1 == "50%" { p50 = $2 } END { print rate, p50 }'
}
read -r bare bare_p50 < <(measure "http://127.0.0.1:$bare_port/")
read -r overview overview_p50 < <(measure "http://127.0.0.1:$app_port/")
read -r members members_p50 < <(measure "http://127.0.0.1:$app_port/members/big300")
read -r bare2 bare2_p50 < <(measure "http://127.0.0.1:$bare_port/")
printf '%-34s %10s %10s %8s\n' "page ($connections connections, ${seconds}s)" "req/s" "p50" "ratio"
printf '%-34s %10s %10s %8s\n' "bare spawn /bin/true (before)" "$bare" "$bare_p50" ""
printf '%-34s %10s %10s %8s\n' "bare spawn /bin/true (after)" "$bare2" "$bare2_p50" ""
floor=$(awk -v a="$bare" -v b="$bare2" 'BEGIN { print (a + b) / 2 }')
for row in "owner's overview (50 lists):$overview:$overview_p50" "300-member page:$members:$members_p50"; do
  IFS=: read -r name rate p50 <<<"$row"
  printf '%-34s %10s %10s %8s\n' "$name" "$rate" "$p50" \
    "$(awk -v a="$rate" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
done
echo "target: each page's ratio to the bare server (mean of both runs) >= 0.40"

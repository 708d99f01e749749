#!/usr/bin/env bash
# Throughput of the owner's overview (an owner of 50 lists) and of a
# 300-member list's member page on the local backend, each against a bare
# server that starts /bin/true once per request and waits for it (the floor
# of any page that asks a backend command), with the same wrk settings in the
# same run.
#
#   bench/pages.sh [seconds] [connections] [rounds]
#
# The machine's speed drifts over a run, so each round measures the bare
# server, both pages and the bare server again, and a page's ratio in that
# round is its rate over the mean of the round's two bare rates. Prints each
# round, then the median of every figure (target: each page's median ratio
# at least 0.40).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
connections="${2:-8}"
rounds="${3:-5}"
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

# "RATE P50" of one wrk run, the p50 in milliseconds.
measure() {
  wrk --latency -t2 -c"$connections" -d"${seconds}s" -H "Cookie: $cookie" "$1" |
    awk '/Requests\/sec/ { rate = $2 }
         $1 == "50%" { p50 = $2 + 0; if ($2 ~ /us$/) p50 /= 1000; else if ($2 ~ /[0-9]s$/) p50 *= 1000 }
         END { printf "%s %.2f\n", rate, p50 }'
}
ratio() { awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { printf "%.2f", a / ((b + c) / 2) }'; }
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-6s %9s %9s %9s %9s %9s %9s %9s\n' round "bare r/s" "over r/s" "over p50" "300 r/s" "300 p50" "over" "300"
all_bare="" all_over="" all_over_p50="" all_members="" all_members_p50="" all_ro="" all_rm=""
for round in $(seq "$rounds"); do
  read -r bare1 _ < <(measure "http://127.0.0.1:$bare_port/")
  read -r over over_p50 < <(measure "http://127.0.0.1:$app_port/")
  read -r members members_p50 < <(measure "http://127.0.0.1:$app_port/members/big300")
  read -r bare2 _ < <(measure "http://127.0.0.1:$bare_port/")
  ro=$(ratio "$over" "$bare1" "$bare2")
  rm=$(ratio "$members" "$bare1" "$bare2")
  bare=$(awk -v a="$bare1" -v b="$bare2" 'BEGIN { printf "%.2f", (a + b) / 2 }')
  printf '%-6s %9s %9s %9s %9s %9s %9s %9s\n' "$round" "$bare" "$over" "${over_p50}ms" "$members" "${members_p50}ms" "$ro" "$rm"
  all_bare+=" $bare" all_over+=" $over" all_over_p50+=" $over_p50" all_members+=" $members"
  all_members_p50+=" $members_p50" all_ro+=" $ro" all_rm+=" $rm"
done
echo "medians of $rounds rounds ($connections connections, ${seconds}s each):"
printf '%-34s %10s %10s %8s\n' "page" "req/s" "p50" "ratio"
printf '%-34s %10s %10s %8s\n' "bare spawn /bin/true" "$(median <<<"${all_bare# }")" "" ""
printf '%-34s %10s %10s %8s\n' "owner's overview (50 lists)" "$(median <<<"${all_over# }")" \
  "$(median <<<"${all_over_p50# }")ms" "$(median <<<"${all_ro# }")"
printf '%-34s %10s %10s %8s\n' "300-member page" "$(median <<<"${all_members# }")" \
  "$(median <<<"${all_members_p50# }")ms" "$(median <<<"${all_rm# }")"
echo "target: each page's median ratio to the bare server >= 0.40"

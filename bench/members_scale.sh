#!/usr/bin/env bash
# Large lists on the local backend: for a list of 10,000 and one of 100,000
# members, a fresh server each, the member page, an edit to its confirmation
# page (10 members removed, 10 added) and its application, then 20 more
# edits to confirmation.
#
#   bench/members_scale.sh [sizes...]        (default: 10000 100000)
#
# Prints per size: median wall time of each step (curl, loopback), the
# server's own CPU per request and its backend commands' CPU per request,
# peak RSS during each step, and RSS two seconds after the 20 further edits
# (the server gives memory back a second after its last large answer).
# Targets: 10,000: page and confirmation each under 30 ms of server time;
# 100,000: page under 0.3 s, confirmation and apply each under 0.5 s, peak
# RSS of an edit under 150 MB, RSS after 20 edits under 64 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000)
source bench/lib.sh
bench_need build/mailweb build/backend/mm-lists build/backend/mailweb-admin
port=9185
rounds=5
tick=$(getconf CLK_TCK)

bench_make_account

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The member text as the page shows it, and the edited one.
member_text() { bench_member_lines "$1" "$2" | awk -F'\t' '{ printf "%-30s %s\n", $1, $2 }'; }

printf '%-8s %-22s %10s %12s %12s %10s\n' members step "wall (ms)" "server CPU" "backend CPU" "peak RSS"
for n in "${sizes[@]}"; do
  name="big$n"
  [[ "$name" == big10000 || "$name" == big100000 || "$name" == big300 ]] ||
    { echo "sizes: 300, 10000 or 100000" >&2; exit 1; }
  bench_make_list "$name" "$n"
  member_text "$n" 0 >"$bench_tmp/original"
  { member_text "$n" 10; awk -v n="$n" 'BEGIN { for (i = n + 1; i <= n + 10; i++) printf "m%06d@example.org 新会員 %d\n", i, i }'; } \
    >"$bench_tmp/edited"
  bench_start_server "$port"
  pid=$bench_server_pid
  cookie=$(bench_login "$port")
  url="http://127.0.0.1:$port/members/$name"

  # step NAME COUNT CURL-ARGS...: runs the request COUNT times and prints a row.
  step() {
    local label=$1 count=$2 i cpu0 cpu1 times
    shift 2
    bench_reset_peak "$pid"
    read -r -a cpu0 < <(bench_cpu "$pid")
    times=$(for ((i = 0; i < count; i++)); do
      curl -s -o "$bench_tmp/page" -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" "$@" "$url"
    done)
    read -r -a cpu1 < <(bench_cpu "$pid")
    if awk '$1 != 200 && $1 != 303 { bad = 1 } END { exit !bad }' <<<"$times"; then
      echo "$label: unexpected status: $(awk '{ print $1 }' <<<"$times" | sort | uniq -c | tr '\n' ' ')" >&2
      exit 1
    fi
    printf '%-8s %-22s %10.0f %9.0f ms %9.0f ms %7s MB\n' "$n" "$label" \
      "$(awk '{ print $2 * 1000 }' <<<"$times" | median)" \
      "$(awk -v a="${cpu0[0]}" -v b="${cpu1[0]}" -v t="$tick" -v c="$count" 'BEGIN { print (b - a) * 1000 / t / c }')" \
      "$(awk -v a="${cpu0[1]}" -v b="${cpu1[1]}" -v t="$tick" -v c="$count" 'BEGIN { print (b - a) * 1000 / t / c }')" \
      "$(bench_rss "$pid" VmHWM)"
  }
  step "member page" "$rounds"
  grep -q "m000001@example.org" "$bench_tmp/page" || { echo "the member page lacks the members" >&2; exit 1; }
  step "edit -> confirmation" "$rounds" --data-urlencode "membersStr@$bench_tmp/edited"
  grep -q 'id="nmembers_sub">10<' "$bench_tmp/page" || { echo "the confirmation page lacks the counts" >&2; exit 1; }
  # Applying alternates between the edited and the original text, so that
  # every round changes 20 members.
  bench_reset_peak "$pid"
  read -r -a cpu0 < <(bench_cpu "$pid")
  applied=$(for ((i = 0; i < 4; i++)); do
    text=$([[ $((i % 2)) == 0 ]] && echo edited || echo original)
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" -d confirm=1 \
      --data-urlencode "membersStr@$bench_tmp/$text" "$url"
  done)
  read -r -a cpu1 < <(bench_cpu "$pid")
  awk '$1 != 302 && $1 != 303 { bad = 1 } END { exit bad }' <<<"$applied" || { echo "apply answered $applied" >&2; exit 1; }
  printf '%-8s %-22s %10.0f %9.0f ms %9.0f ms %7s MB\n' "$n" "apply" \
    "$(awk '{ print $2 * 1000 }' <<<"$applied" | median)" \
    "$(awk -v a="${cpu0[0]}" -v b="${cpu1[0]}" -v t="$tick" 'BEGIN { print (b - a) * 1000 / t / 4 }')" \
    "$(awk -v a="${cpu0[1]}" -v b="${cpu1[1]}" -v t="$tick" 'BEGIN { print (b - a) * 1000 / t / 4 }')" \
    "$(bench_rss "$pid" VmHWM)"
  step "20 more confirmations" 20 --data-urlencode "membersStr@$bench_tmp/edited"
  sleep 2
  printf '%-8s %-22s %s MB\n' "$n" "RSS after them" "$(bench_rss "$pid" VmRSS)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done

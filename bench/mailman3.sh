#!/usr/bin/env bash
# The Mailman 3 engine against a real, throwaway Mailman 3 (Debian's
# mailman3: REST runner only, SQLite in a temporary folder, a free port of
# 127.0.0.1). Run by hand after scripts/build:
#
#   bench/mailman3.sh [concurrency]
#
# Prints the time of 300 additions (target <= 10 s), 300 removals (<= 1 s)
# and the overview page of an owner of 50 lists (<= 0.3 s; the mailweb
# server with PATH leading to build/engines/mailman3, signed in through the
# local backend's directory), and, for scale, the time of 20 single REST
# reads of a list's config one after another: the overview needs two REST
# reads per list, the additions one write each. BENCH_MM3_PLUGIN turns on
# the Mailman plugin (see bench/mm3_lib.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
concurrency="${1:-4}"
[[ -x build/engines/mailman3/mm-members && -x build/mailweb && -x build/backend/user-db ]] ||
  { echo "build first: scripts/build" >&2; exit 1; }

source bench/mm3_lib.sh
work=$mm3_work
mm3_start 4 "$concurrency"
url=$mm3_url
password=$mm3_password
domain=$mm3_domain
mm=build/engines/mailman3

seconds() { local start=$1 end; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'; }

"$mm/mm-create" bench owner@example.ac.jp 1001
adds=$(for i in $(seq 300); do printf '+member%03d@example.ac.jp\tMember %d\n' "$i" "$i"; done)
removes=$(for i in $(seq 300); do printf -- '-member%03d@example.ac.jp\n' "$i"; done)
start=$(date +%s.%N); "$mm/mm-members" bench <<<"$adds"; echo "300 additions: $(seconds "$start") s (target <= 10 s, concurrency $concurrency)"
n=$("$mm/mm-lists" --members bench | tail -n +2 | wc -l); [[ $n -eq 300 ]] || echo "expected 300 members, found $n" >&2
start=$(date +%s.%N); "$mm/mm-members" bench <<<"$removes"; echo "300 removals:  $(seconds "$start") s (target <= 1 s)"

for i in $(seq 50); do "$mm/mm-create" "owned$i" owner@example.ac.jp 1001; done
start=$(date +%s.%N)
for _ in $(seq 20); do curl -sf -u "restadmin:$password" "$url/lists/owned1.$domain/config" >/dev/null; done
echo "20 REST reads of one config, one after another: $(seconds "$start") s"
start=$(date +%s.%N); n=$("$mm/mm-lists" --owner owner@example.ac.jp | wc -l)
echo "mm-lists --owner of 51 lists: $(seconds "$start") s ($n lines)"

# The overview page itself, signed in through the local directory.
export MAILWEB_DATA="$work/data"
printf 'secret-pass\n' | build/backend/mailweb-admin user-add owner 1001 owner@example.ac.jp >/dev/null
app_port=$(mm3_free_port)
mm3_spawn "$work/app.log" env PATH="$root/$mm:$root/build/backend:$PATH" build/mailweb -port "$app_port"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$app_port/login" && break; sleep 0.1; done
jar="$work/cookies"
curl -s -o /dev/null -c "$jar" -b "$jar" -d username=owner -d password=secret-pass "http://127.0.0.1:$app_port/login"
best=""
for _ in 1 2 3 4 5; do
  t=$(curl -s -o "$work/page" -b "$jar" -w '%{time_total}' "http://127.0.0.1:$app_port/")
  [[ -z "$best" ]] || best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  [[ -n "$best" ]] || best=$t
done
grep -q owned50 "$work/page" || { echo "the overview does not show the lists" >&2; exit 1; }
echo "overview page of an owner of 51 lists: best of 5 ${best} s (target <= 0.3 s)"

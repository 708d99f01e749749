# Shared pieces of the benchmark scripts (sourced): a throwaway data folder
# with one account and its lists on the local backend, a server started on
# 127.0.0.1 and stopped by its pid, and a signed-in session for curl and wrk.
#
# Needs build/mailweb and build/backend/ (scripts/build). Everything stays on
# the loopback interface and below one temporary folder, removed at exit.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_user=bench
bench_password=bench-password-0123
bench_owner=bench@example.ac.jp
bench_pids=()
bench_tmp=$(mktemp -d)
export MAILWEB_DATA="$bench_tmp/data"
export PATH="$bench_root/build/backend:$PATH"

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$bench_tmp"
}
trap bench_cleanup EXIT

bench_need() {
  local f
  for f in "$@"; do
    [[ -x "$bench_root/$f" ]] || { echo "build first: scripts/build (missing $f)" >&2; exit 1; }
  done
}

# The account "bench" (uid 2001, bench@example.ac.jp).
bench_make_account() {
  printf '%s' "$bench_password" | mailweb-admin user-add "$bench_user" 2001 "$bench_owner" >/dev/null
}

# bench_make_list NAME MEMBERS: a list owned by bench@ with MEMBERS members
# ("m000001@example.org<TAB>会員 000001", ...).
bench_make_list() {
  local name=$1 members=$2
  mm-create "$name" "$bench_owner" 2001
  mm-config "$name" "$name の表示名" "ベンチマーク用のリスト" "$bench_owner" "" 20 members none
  bench_member_lines "$members" 0 | sed 's/^/+/' | mm-members "$name"
}

# bench_member_lines COUNT SKIP: member lines "address<TAB>name", the first
# SKIP left out.
bench_member_lines() {
  awk -v n="$1" -v skip="$2" 'BEGIN { for (i = skip + 1; i <= n; i++) printf "m%06d@example.org\t会員 %06d\n", i, i }'
}

# bench_start_server PORT: build/mailweb on 127.0.0.1:PORT with its working
# folder (site policy files in etc/) in the temporary folder; sets
# bench_server_pid. The members limit is lifted for the lists named big*.
# BENCH_SERVER_ENV (words NAME=VALUE) goes into the server's environment
# only, e.g. "MALLOC_ARENA_MAX=2" or "LD_PRELOAD=.../libjemalloc.so.2".
# BENCH_LOG_LEVEL (default warn, as in production) sets log.level: "info"
# logs every output line of every backend command, which a large list pays for.
# BENCH_SETTINGS (lines "key = value") are added to the server's app.conf,
# e.g. "http.max_body_memory = 20971520".
bench_start_server() {
  local port=$1 work="$bench_tmp/work" base="$bench_tmp/base"
  mkdir -p "$work/etc" "$base/conf"
  printf 'big300=100000000\nbig10000=100000000\nbig100000=100000000\n' >"$work/etc/ml-limit-members.list"
  # The repository's deployment files with only the log level changed.
  ln -sfn "$bench_root/views" "$base/views"
  ln -sfn "$bench_root/public" "$base/public"
  ln -sfn "$bench_root/conf/routes" "$base/conf/routes"
  { sed '/^\[/,$d; s/^log.level = .*/log.level = '"${BENCH_LOG_LEVEL:-warn}"'/' "$bench_root/conf/app.conf"
    printf '%s\n' "${BENCH_SETTINGS:-}"; } >"$base/conf/app.conf"
  (cd "$work" && exec env ${BENCH_SERVER_ENV:-} "$bench_root/build/mailweb" -importPath "$base" -port "$port" >"$bench_tmp/server.log" 2>&1) &
  bench_server_pid=$!
  bench_pids+=("$bench_server_pid")
  bench_wait_port "$port"
}

# bench_start_bare PORT: build/bench/spawn_server on 127.0.0.1:PORT.
bench_start_bare() {
  "$bench_root/build/bench/spawn_server" "$1" 32 &
  bench_pids+=($!)
  bench_wait_port "$1"
}

bench_wait_port() {
  local _
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  exit 1
}

# bench_login PORT: prints the Cookie header value of a signed-in session.
bench_login() {
  local jar="$bench_tmp/cookies.$1"
  curl -s -o /dev/null -c "$jar" -b "$jar" "http://127.0.0.1:$1/login"
  curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "username=$bench_user" \
    --data-urlencode "password=$bench_password" "http://127.0.0.1:$1/login"
  awk '{ sub(/^#HttpOnly_/, "") } !/^#/ && NF >= 7 && $6 ~ /_SESSION$/ { printf "%s=%s", $6, $7 }' "$jar"
}

# bench_cpu PID: user + system CPU of the process itself, and of its waited
# children, in clock ticks: "OWN CHILDREN".
bench_cpu() {
  awk '{ print $14 + $15, $16 + $17 }' "/proc/$1/stat"
}

# bench_rss PID FIELD: VmRSS or VmHWM in MB.
bench_rss() {
  awk -v f="$2:" '$1 == f { printf "%.0f", $2 / 1024 }' "/proc/$1/status"
}

# bench_reset_peak PID: starts VmHWM afresh.
bench_reset_peak() {
  echo 5 >"/proc/$1/clear_refs"
}

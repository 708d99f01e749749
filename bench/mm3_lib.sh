# shellcheck shell=bash
# Shared pieces of the Mailman 3 benchmarks (sourced): a throwaway Mailman 3
# core (Debian's mailman3, REST runner only, SQLite) below one temporary
# folder, daemons started in their own process group and stopped by it at
# exit, and the engines.conf that points the Mailman 3 commands at it.
#
# Run as root, Mailman runs as the user "list" (setpriv), as the package
# would run it. BENCH_KEEP=1 keeps the folder (logs, last pages) at exit.
# BENCH_MM3_PLUGIN, a folder, goes on the runner's PYTHONPATH
# and turns on the Mailman plugin mailweb_mailman3.MailwebPlugin.

mm3_work=$(mktemp -d /tmp/mailweb-mm3-bench-XXXXXX)
chmod 755 "$mm3_work"
mm3_pids=()
mm3_domain=lists.example.ac.jp
mm3_run_as=()
[[ $(id -u) -ne 0 ]] || mm3_run_as=(setpriv --reuid=list --regid=list --clear-groups)
mm3_plugin=""
if [[ -n "${BENCH_MM3_PLUGIN:-}" ]]; then
  mm3_plugin=$(cd "$BENCH_MM3_PLUGIN" && pwd) || { echo "BENCH_MM3_PLUGIN: no folder $BENCH_MM3_PLUGIN" >&2; exit 1; }
fi

mm3_cleanup() {
  local p alive _
  for p in "${mm3_pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for _ in $(seq 40); do
    alive=0
    for p in "${mm3_pids[@]}"; do kill -0 -- "-$p" 2>/dev/null && alive=1; done
    [[ $alive -eq 1 ]] || break
    sleep 0.25
  done
  for p in "${mm3_pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "kept $mm3_work" >&2; else rm -rf "$mm3_work"; fi
}
trap mm3_cleanup EXIT

mm3_free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# mm3_spawn LOG COMMAND...: COMMAND in a session (and process group) of its
# own, output to LOG; sets mm3_spawned to its pid, which is the group's id.
mm3_spawn() {
  local log=$1
  shift
  setsid "$@" >"$log" 2>&1 &
  mm3_spawned=$!
  mm3_pids+=("$mm3_spawned")
  disown
}

# mm3_as_list COMMAND...: COMMAND as Mailman's user (when root), with the
# plugin folder on its Python path.
mm3_as_list() {
  "${mm3_run_as[@]}" env HOME="$mm3_work" ${mm3_plugin:+PYTHONPATH="$mm3_plugin"} "$@"
}

# mm3_start WORKERS CONCURRENCY: writes $mm3_work/mailman.cfg, starts the
# REST runner (mm3_runner_pid, also its process group id), waits for it, adds
# the domain and writes the engines.conf ($MAILWEB_ENGINES_CONF) with the
# engine's CONCURRENCY. Sets mm3_url (the REST root), mm3_password, mm3_cfg.
mm3_start() {
  local workers=$1 concurrency=$2 _
  local rest_port
  rest_port=$(mm3_free_port)
  mm3_password=bench-$RANDOM$RANDOM
  mm3_cfg="$mm3_work/mailman.cfg"
  mkdir -p "$mm3_work/var"
  cat >"$mm3_cfg" <<CFG
[mailman]
layout: here
site_owner: postmaster@$mm3_domain
[paths.here]
var_dir: $mm3_work/var
[database]
class: mailman.database.sqlite.SQLiteDatabase
url: sqlite:///$mm3_work/var/mailman.db
[webservice]
hostname: 127.0.0.1
port: $rest_port
workers: $workers
admin_user: restadmin
admin_pass: $mm3_password
[mta]
incoming: mailman.mta.null.NullMTA
smtp_host: 127.0.0.1
smtp_port: 9
lmtp_port: $(mm3_free_port)
CFG
  # Mailman looks for a plugin's components (styles, rules, ...) in the
  # package named by component_package, else in one named as the plugin
  # ("mailweb"), which does not exist: without this line it does not start.
  if [[ -n "$mm3_plugin" ]]; then
    printf '[plugin.mailweb]\nclass: mailweb_mailman3.MailwebPlugin\nenabled: yes\ncomponent_package: mailweb_mailman3\n' >>"$mm3_cfg"
  fi
  [[ ${#mm3_run_as[@]} -eq 0 ]] || chown -R list:list "$mm3_work"
  mm3_spawn "$mm3_work/runner.log" "${mm3_run_as[@]}" env HOME="$mm3_work" ${mm3_plugin:+PYTHONPATH="$mm3_plugin"} \
    /usr/lib/mailman3/bin/runner -C "$mm3_cfg" --runner rest
  # shellcheck disable=SC2034 # for the scripts that source this one
  mm3_runner_pid=$mm3_spawned
  mm3_url="http://127.0.0.1:$rest_port/3.1"
  for _ in $(seq 240); do mm3_rest "/system/versions" >/dev/null 2>&1 && break; sleep 0.25; done
  mm3_rest /system/versions >/dev/null || { echo "Mailman's REST runner did not start:" >&2; tail "$mm3_work/runner.log" >&2; exit 1; }
  curl -sf -u "restadmin:$mm3_password" -d "mail_host=$mm3_domain" "$mm3_url/domains" >/dev/null

  (umask 077
   printf '%s\n' "$mm3_password" >"$mm3_work/rest.pass"
   printf '[mailman3]\nurl = %s\npassword_file = %s\ndomain = %s\nconcurrency = %s\n' \
     "$mm3_url" "$mm3_work/rest.pass" "$mm3_domain" "$concurrency" >"$mm3_work/engines.conf")
  export MAILWEB_ENGINES_CONF="$mm3_work/engines.conf"
}

# mm3_rest PATH: the REST answer's body (fails on an HTTP error).
mm3_rest() { curl -sf -u "restadmin:$mm3_password" "$mm3_url$1"; }

# mm3_group_cpu PGID: user + system CPU, in clock ticks, of the live
# processes of the group and of the children they have waited for.
mm3_group_cpu() {
  local stat sum=0 line f
  for stat in /proc/[0-9]*/stat; do
    line=$(cat "$stat" 2>/dev/null) || continue
    # Fields after the command name, which may hold spaces: 3 state, 4 ppid, 5 pgrp, ...
    read -r -a f <<<"${line##*) }"
    [[ "${f[2]}" == "$1" ]] || continue
    sum=$((sum + f[11] + f[12] + f[13] + f[14]))
  done
  echo "$sum"
}

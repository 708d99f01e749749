#!/usr/bin/env bash
# Upgrades the installed web server package from the previous version to
# this build's, with dpkg on this machine, and checks that the site's
# settings and state survive it:
#
#   tests/package/check_upgrade.sh BUILD_DIR     (ctest -L package-install)
#
# 1. The previous package: MAILWEB_PREVIOUS_DEB when set; else built from
#    the newest tag v* below HEAD when there is one (a detached worktree of
#    it, built in BUILD_DIR/package-previous-TAG, so later runs rebuild
#    little), else this build's package repacked with a lower version
#    (<this version>~previous).
# 2. dpkg -i of it; the server started as the unit would (user mailweb,
#    /var/lib/mailweb, the local backend); an account, a failed sign-in (a
#    row of the state store) and a changed setting in /etc/mailweb/app.conf.
# 3. dpkg -i of this build's package over it: the setting, the state store,
#    the local backend's data, the service account and the permissions of
#    app.conf are kept, and the new server starts with them.
# 4. dpkg --purge: /var/lib/mailweb and the overrides go.
#
# It installs packages system-wide, so it runs only as root with
# MAILWEB_PACKAGE_INSTALL=1 (CI on a throwaway machine sets both) and never
# over an installed mailweb; otherwise it is skipped (exit 77).
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 && "${MAILWEB_PACKAGE_INSTALL:-}" == 1 ]] \
  || skip "installs packages system-wide: run as root with MAILWEB_PACKAGE_INSTALL=1 (on a throwaway machine)"
if dpkg-query -W -f='${Status}' mailweb 2>/dev/null | grep -q ' installed$'; then
  skip "mailweb is installed on this machine; the upgrade check leaves it alone"
fi

work=$(mktemp -d)
chmod 0755 "$work"
server_pid=""
installed=""
had_account=""
getent passwd mailweb >/dev/null && had_account=1
previous_worktree=""
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [[ -n "$installed" ]] && dpkg --purge mailweb >/dev/null 2>&1 || true
  if [[ -z "$had_account" ]] && getent passwd mailweb >/dev/null; then
    userdel mailweb >/dev/null 2>&1 || true
    getent group mailweb >/dev/null && groupdel mailweb >/dev/null 2>&1 || true
  fi
  [[ -n "$previous_worktree" ]] && git -C "$src" worktree remove --force "$previous_worktree" >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
packaged_targets=(mailweb mailweb_backend_commands mailweb_engine_ldap_commands mailweb_mailman3_commands
  mailweb_engine_mailhost_commands)

# This build's packages.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/new" >"$work/cpack-new.log" 2>&1 \
  || { cat "$work/cpack-new.log" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
new_deb="$work/new/mailweb_${version}_${arch}.deb"
[[ -f "$new_deb" ]] || { echo "FAIL: cpack made no $(basename "$new_deb")" >&2; exit 1; }

# The previous packages: MAILWEB_PREVIOUS_DEB when set (the package a site
# runs now, say), else from the newest v* tag below HEAD, else this tree
# with a lower version.
source "$src/scripts/lib/configure.sh"
tag=""
if [[ -n "${MAILWEB_PREVIOUS_DEB:-}" ]]; then
  old_deb=$(realpath "$MAILWEB_PREVIOUS_DEB")
  old_version=$(dpkg-deb -f "$old_deb" Version)
else
  tag=$(git -C "$src" tag --list 'v*' --merged HEAD --sort=-v:refname 2>/dev/null \
    | while read -r t; do [[ $(git -C "$src" rev-parse "$t^{commit}") != $(git -C "$src" rev-parse HEAD) ]] && { echo "$t"; break; }; done || true)
  if [[ -n "$tag" ]]; then
    previous_worktree="$work/previous-src"
    git -C "$src" worktree add --detach "$previous_worktree" "$tag" >/dev/null 2>&1
    previous_build="$build/package-previous-$tag"
    (cd "$previous_worktree" && configure "$previous_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)
    cmake --build "$previous_build" -j"$(nproc)" --target "${packaged_targets[@]}" >"$work/build-previous.log" 2>&1 \
      || { tail -50 "$work/build-previous.log" >&2; echo "FAIL: the previous version does not build" >&2; exit 1; }
    cpack --config "$previous_build/CPackConfig.cmake" -G DEB -B "$work/previous" >"$work/cpack-previous.log" 2>&1 \
      || { cat "$work/cpack-previous.log" >&2; exit 1; }
    old_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$previous_build/CPackConfig.cmake")
    old_deb="$work/previous/mailweb_${old_version}_${arch}.deb"
    [[ -f "$old_deb" ]] || { echo "FAIL: cpack made no $(basename "$old_deb")" >&2; exit 1; }
  else
    # No earlier release to build: this build's package under a lower
    # version stands in for it. What the upgrade can lose (conffiles, the
    # maintainer scripts' handling of the account, the state and the data)
    # is dpkg's and ours alike; a second full build would only cost time.
    old_version="${version}~previous"
    dpkg-deb -R "$new_deb" "$work/previous-root"
    sed -i "s/^Version: .*/Version: $old_version/" "$work/previous-root/DEBIAN/control"
    mkdir -p "$work/previous"
    old_deb="$work/previous/mailweb_${old_version}_${arch}.deb"
    dpkg-deb -b --root-owner-group "$work/previous-root" "$old_deb" >/dev/null
  fi
fi
dpkg --compare-versions "$old_version" lt "$version" \
  || { echo "FAIL: the previous version $old_version is not lower than $version" >&2; exit 1; }
echo "upgrading from $old_version${tag:+ (tag $tag)} to $version"

# Starts the installed server as the unit does (its user, working directory
# and environment), with the local backend and a free port; waits until it
# answers.
port=""
start_server() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd /var/lib/mailweb && exec runuser -u mailweb -- env -i PATH=/usr/lib/mailweb/local:/usr/bin:/bin \
    MAILWEB_DATA=/var/lib/mailweb/data MAILWEB_ENGINES_CONF=/etc/mailweb/engines.conf \
    /usr/bin/mailweb -runMode prod -importPath /usr/share/mailweb -port "$port") >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do
    curl -fso /dev/null "http://127.0.0.1:$port/login" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/server.log" >&2
  fail "the installed server ($1) does not answer"
  return 1
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
sign_in() {  # sign_in PASSWORD: prints the status and where it sends the browser
  curl -so /dev/null -w '%{http_code} %{redirect_url}\n' --data-urlencode username=taro \
    --data-urlencode "password=$1" "http://127.0.0.1:$port/login" || true
}
failed_sign_ins() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM sign_in_failures").fetchone()[0])' \
    /var/lib/mailweb/state.db
}

# The previous version, in use.
dpkg -i "$old_deb" >"$work/dpkg-previous.log" 2>&1 || { cat "$work/dpkg-previous.log" >&2; exit 1; }
installed=1
account_before=$(getent passwd mailweb)
echo "mlist.limit.members = 123  # changed by the administrator" >>/etc/mailweb/app.conf
runuser -u mailweb -- env MAILWEB_DATA=/var/lib/mailweb/data /usr/lib/mailweb/local/mailweb-admin \
  user-add taro 1001 taro@example.ac.jp <<<'upgrade-check-Pass' >/dev/null
start_server "$old_version"
sign_in wrong-password >/dev/null
failures_before=$(failed_sign_ins)
[[ "$failures_before" -ge 1 ]] || fail "no failed sign-in in the state store"
stop_server

# This build's version over it, as an administrator's dpkg -i (a changed
# conffile is kept).
dpkg -i --force-confdef --force-confold "$new_deb" >"$work/dpkg-new.log" 2>&1 \
  || { cat "$work/dpkg-new.log" >&2; exit 1; }
[[ $(dpkg-query -W -f='${Version}' mailweb) == "$version" ]] || fail "dpkg does not show $version installed"
grep -qx 'mlist.limit.members = 123  # changed by the administrator' /etc/mailweb/app.conf \
  || fail "the changed app.conf was not kept"
[[ $(stat -c '%U:%G %a' /etc/mailweb/app.conf) == "root:mailweb 640" ]] \
  || fail "app.conf is $(stat -c '%U:%G %a' /etc/mailweb/app.conf) after the upgrade"
[[ $(getent passwd mailweb) == "$account_before" ]] || fail "the service account changed: $(getent passwd mailweb)"
[[ $(failed_sign_ins) == "$failures_before" ]] || fail "the state store lost its rows: $(failed_sign_ins)"
runuser -u mailweb -- env MAILWEB_DATA=/var/lib/mailweb/data /usr/lib/mailweb/local/mailweb-admin user-list \
  | grep -q taro || fail "the local backend lost its account"
: >"$work/server.log"
if start_server "$version"; then
  grep -qF "mailweb: started (version $version, pid " "$work/server.log" \
    || fail "the new server does not log version $version: $(cat "$work/server.log")"
  read -r code location < <(sign_in upgrade-check-Pass)
  [[ "$code" == 30[23] && "$location" != */login* ]] || fail "the kept account's sign-in gave $code to $location"
  stop_server
fi

# Purge: the state and the overrides go.
dpkg --purge mailweb >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge failed"; }
installed=""
[[ -e /var/lib/mailweb ]] && fail "/var/lib/mailweb is left after the purge"
dpkg-statoverride --list /etc/mailweb/app.conf >/dev/null && fail "app.conf's override is left after the purge"

if [[ $failures -ne 0 ]]; then
  echo "$failures upgrade check(s) failed" >&2
  exit 1
fi
echo "upgrade checks passed: $(basename "$old_deb") -> $(basename "$new_deb")"

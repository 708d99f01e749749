#!/usr/bin/env bash
# Runs the commands of docs/admin.md and README.md as written, on a fresh
# Debian 12 with the packages made from a build folder.
#
#   tests/docs/check_docs.sh BUILD_DIR     (ctest -L docs)
#
# The docs' code blocks say what they are by their info string:
#   ```sh             typed as root on the web server: run here
#   ```sh mailhost    typed as root on the mail host: run here too (the
#   ```sh listserver  packages install side by side in one root)
#   ```sh source      typed in a source tree (build, test, demo): these run
#                     in CI already as the test command, so only the scripts
#                     and build outputs they name must exist
#   anything else     file contents, output, synopses: not run
# A fence without an info string fails the check.
#
# The root is `debootstrap --variant=minbase bookworm` plus systemd (a plain
# Debian 12 boots with it), cached as BUILD_DIR/docs-root.tar. Each sh block
# runs in order, as `chroot ROOT /bin/bash -euo pipefail` from /root, where
# the packages (cpack, as in tests/package/check_package.sh) lie, with
# /proc and /dev mounted in a private mount namespace. What differs from an
# administrator at a terminal:
# - systemctl inside a chroot ignores start, restart and reload ("Running in
#   chroot, ignoring command"; SYSTEMD_OFFLINE=1 makes it say so also where
#   the host's init is not systemd), and policy-rc.d keeps packages'
#   maintainer scripts from starting daemons: services are installed, never
#   started.
# - apt answers yes by itself (APT::Get::Assume-Yes), debconf takes its
#   defaults (DEBIAN_FRONTEND=noninteractive), and standard input holds a
#   password typed twice, for the commands that ask for one.
# - A block identical to one already run (README repeats a few of the
#   admin guide's) is not run twice.
# - The blocks in `skipped` below need a peer that this root does not run;
#   for them only their syntax (bash -n) and the package paths they name
#   are checked.
#
# Needs root and Debian's mirror (MAILWEB_DEBIAN_MIRROR, default
# http://deb.debian.org/debian) for the first root and for apt. When either
# is missing the check is skipped (exit 77), or fails when
# MAILWEB_DOCS_CHECK=required (scripts/test sets it when run as root).
set -euo pipefail

# Blocks that need another machine's running service, by a text each holds.
declare -A skipped=(
  ['http://127.0.0.1:8001/3.1/plugins/mailweb']="asks Mailman's REST API, a running Mailman on the list server"
  ['/usr/lib/mailweb/ldap/user-db taro@example.ac.jp']="asks the LDAP directory server"
  ['ssh-keyscan -t ed25519 mail.example.ac.jp']="reads the host key of the mail host's running sshd"
  ['ssh-command-local taro "load .forward"']="logs in to the mail host's running sshd"
  ['journalctl -u mailweb -f']="follows the journal until interrupted; a chroot has no journal"
)

in_namespace() {  # ROOT BLOCKS_DIR: run every block; called in its own mount namespace
  local root=$1 blocks=$2 failures=0 meta kind where body status
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  for meta in "$blocks"/*.meta; do
    read -r kind where <"$meta"
    body=${meta%.meta}.sh
    [[ -f ${meta%.meta}.run ]] || continue
    cp "$body" "$root/tmp/docs-block.sh"
    status=0 SECONDS=0
    timeout 900 chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      DEBIAN_FRONTEND=noninteractive SYSTEMD_OFFLINE=1 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -euo pipefail -c 'cd /root && source /tmp/docs-block.sh' \
      <"$blocks/stdin" >"$blocks/out" 2>&1 || status=$?
    echo "ran $where ($kind, $SECONDS s)"
    if [[ $status -ne 0 ]]; then
      echo "FAIL: $where: exit status $status running:" >&2
      sed 's/^/    /' "$body" >&2
      tail -n 40 "$blocks/out" >&2
      failures=$((failures + 1))
    fi
  done
  return $((failures < 100 ? failures : 100))
}
if [[ "${1:-}" == --in-namespace ]]; then
  shift
  in_namespace "$@"
  exit
fi

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
cannot() {
  if [[ "${MAILWEB_DOCS_CHECK:-}" == required ]]; then
    echo "FAIL: the docs check cannot run: $*" >&2
    exit 1
  fi
  echo "SKIP: the docs check cannot run: $* (MAILWEB_DOCS_CHECK=required makes this a failure)"
  exit 77
}
[[ $(id -u) -eq 0 ]] || cannot "it needs root (debootstrap, chroot, mounts)"
for tool in debootstrap chroot unshare cpack python3; do
  command -v "$tool" >/dev/null || cannot "$tool is not installed (scripts/setup installs it)"
done

work=$(mktemp -d /var/tmp/mailweb-docs.XXXXXX)
root="$work/root"
cleanup() {
  local status=$? pid
  # Daemons a block may have started inside the root, by their pids.
  for pid in $(ls /proc | grep -x '[0-9]*'); do
    [[ "$(readlink "/proc/$pid/root" 2>/dev/null)" == "$root" ]] && kill -9 "$pid" 2>/dev/null
  done
  # The mounts lived in the namespace of in_namespace alone; never remove
  # a root that still has one.
  if grep -q " $root/" /proc/mounts; then
    echo "docs check: $root still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The blocks, in order: admin guide first, then README.
mkdir "$work/blocks"
python3 - "$work/blocks" "$src/docs/admin.md" "$src/README.md" <<'EOF'
import os, re, sys
out, docs = sys.argv[1], sys.argv[2:]
src = os.path.dirname(os.path.dirname(os.path.abspath(docs[0])))
opening = re.compile(r'^( *)```(.*)$')
n, bad = 0, 0
for doc in docs:
    lines = open(doc, encoding='utf-8').read().split('\n')
    name = os.path.relpath(doc, src)
    i = 0
    while i < len(lines):
        m = opening.match(lines[i])
        if not m:
            i += 1
            continue
        indent, info, start = len(m.group(1)), m.group(2).split(), i + 1
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != '```':
            body.append(lines[i][indent:] if lines[i][:indent].strip() == '' else lines[i])
            i += 1
        if i == len(lines):
            print(f'FAIL: {name}:{start}: the block never closes', file=sys.stderr)
            bad += 1
        i += 1
        if not info:
            print(f'FAIL: {name}:{start}: a block without an info string (sh, ini, text, ...)', file=sys.stderr)
            bad += 1
            continue
        if info[0] != 'sh':
            continue
        kind = info[1] if len(info) > 1 else 'webserver'
        if kind not in ('webserver', 'mailhost', 'listserver', 'source'):
            print(f'FAIL: {name}:{start}: unknown host "{kind}" after sh', file=sys.stderr)
            bad += 1
            continue
        n += 1
        with open(f'{out}/{n:03d}.sh', 'w', encoding='utf-8') as f:
            f.write('\n'.join(body) + '\n')
        with open(f'{out}/{n:03d}.meta', 'w', encoding='utf-8') as f:
            f.write(f'{kind} {name}:{start}\n')
sys.exit(1 if bad else 0)
EOF
[[ -n "$(ls "$work/blocks")" ]] || { echo "FAIL: no sh block found in the docs" >&2; exit 1; }
printf 'docs-check-Pass1\ndocs-check-Pass1\n' >"$work/blocks/stdin"

# Source-tree blocks: the scripts and build outputs they name exist.
declare -A seen=()
for meta in "$work/blocks"/*.meta; do
  read -r kind where <"$meta"
  body=${meta%.meta}.sh
  if [[ $kind == source ]]; then
    named=0
    set -f  # words are read, never expanded
    for word in $(tr ':=' '  ' <"$body"); do
      case $word in
        ./scripts/* | scripts/*) named=1; [[ -x "$src/${word#./}" ]] || fail "$where: no script ${word#./} in the source tree" ;;
        '$PWD/build/'* | build/*) named=1; [[ -e "$build/${word#*build/}" ]] || fail "$where: no ${word#\$PWD/} in the build folder" ;;
      esac
    done
    set +f
    [[ $named == 1 ]] || fail "$where: a source block that names no script or build output"
    continue
  fi
  text=$(cat "$body")
  if [[ -n "${seen[$text]:-}" ]]; then
    echo "same as ${seen[$text]}, not run again: $where"
    continue
  fi
  seen[$text]=$where
  reason=""
  for key in "${!skipped[@]}"; do
    [[ "$text" == *"$key"* ]] && reason=${skipped[$key]}
  done
  if [[ -n "$reason" ]]; then
    echo "skipped: $where: $reason"
    echo "$reason" >"${meta%.meta}.skip"
  else
    : >"${meta%.meta}.run"
  fi
done
for key in "${!skipped[@]}"; do
  grep -qF -- "$key" "$work/blocks"/*.sh || fail "the skipped block holding '$key' is no longer in the docs: drop it from the list"
done

# The packages, as scripts/package makes them.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; exit 1; }

# The root: made once, then taken from the cache.
cache="$build/docs-root.tar"
if [[ ! -f "$cache" ]]; then
  mirror=${MAILWEB_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  echo "making a Debian 12 root from $mirror (once; cached as $cache)"
  mkdir "$work/new-root"
  debootstrap --variant=minbase --include=systemd bookworm "$work/new-root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log" >&2; cannot "debootstrap from $mirror failed (no network?)"; }
  cat >"$work/new-root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  tar -C "$work/new-root" --numeric-owner -cf "$cache.tmp" .
  mv "$cache.tmp" "$cache"
  rm -rf "$work/new-root"
fi
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90docs-check"
cp "$work"/debs/*.deb "$root/root/"
chroot "$root" /usr/bin/apt-get update -qq >"$work/apt-update.log" 2>&1 \
  || { cat "$work/apt-update.log" >&2; cannot "apt-get update in the root failed (no network?)"; }

# Run the blocks.
unshare --mount --propagation private -- "$0" --in-namespace "$root" "$work/blocks" || failures=$((failures + $?))

# The blocks that were not run still parse, and the package paths they
# name exist; so does every package path the docs name.
for skip in "$work/blocks"/*.skip; do
  [[ -e "$skip" ]] || continue
  body=${skip%.skip}.sh
  read -r _ where <"${skip%.skip}.meta"
  bash -n "$body" 2>"$work/syntax" || { cat "$work/syntax" >&2; fail "$where: not a valid shell block"; }
done
for path in $(grep -ohE '/usr/(s?bin|lib|share)/mailweb[A-Za-z0-9_./-]*' "$src/docs/admin.md" "$src/README.md" | sed 's/\.$//' | sort -u); do
  [[ -e "$root$path" ]] || fail "the docs name $path, which the installed packages do not have"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures docs check(s) failed" >&2
  exit 1
fi
echo "docs checks passed: $(ls "$work/blocks"/*.run | wc -l) blocks run, $(ls "$work/blocks"/*.skip 2>/dev/null | wc -l) skipped"

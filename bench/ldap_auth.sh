#!/usr/bin/env bash
# Time of `user-db --auth` on the LDAP engine (service search, then the
# user's bind on a fresh connection) against a throwaway slapd on 127.0.0.1:
#   bench/ldap_auth.sh [runs]   (default 100; needs build/engines/ldap)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
dir=$(mktemp -d)
pid=
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
port=$((20000 + RANDOM % 20000))
mkdir "$dir/db"
cat > "$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
include $PWD/engines/ldap/mail-alternate.schema
pidfile $dir/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
maxsize 16777216
suffix "dc=example,dc=ac,dc=jp"
directory $dir/db
CONF
cat > "$dir/entries.ldif" <<LDIF
dn: dc=example,dc=ac,dc=jp
objectClass: dcObject
objectClass: organization
o: Example University
dc: example

dn: uid=taro,dc=example,dc=ac,dc=jp
objectClass: inetOrgPerson
objectClass: mailwebUser
uid: taro
cn: Taro Yamada
sn: Yamada
mail: taro@example.ac.jp
mailAlternateAddress: t-yamada@example.ac.jp
userPassword: bench-pw
LDIF
/usr/sbin/slapadd -q -f "$dir/slapd.conf" -l "$dir/entries.ldif"
/usr/sbin/slapd -d 0 -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" >"$dir/slapd.log" 2>&1 &
pid=$!
printf '[ldap]\nuri = ldap://127.0.0.1:%s\nbase = dc=example,dc=ac,dc=jp\n' "$port" >"$dir/engines.conf"
export MAILWEB_ENGINES_CONF=$dir/engines.conf
for _ in $(seq 100); do
  printf 'bench-pw' | build/engines/ldap/user-db --auth taro >/dev/null 2>&1 && break
  sleep 0.05
done
start=$(date +%s.%N)
for _ in $(seq "$runs"); do
  printf 'bench-pw' | build/engines/ldap/user-db --auth taro >/dev/null
done
end=$(date +%s.%N)
awk -v n="$runs" -v a="$start" -v b="$end" 'BEGIN { printf "user-db --auth: %d runs in %.2f s (%.1f ms each)\n", n, b - a, (b - a) * 1000 / n }'

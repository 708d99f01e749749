#!/usr/bin/env bash
# Checks the Debian packages made from a build folder: their contents and
# control files, lintian (no errors), the systemd unit (systemd-analyze
# verify), the logrotate snippet (a real rotation of a copy), the nginx site
# (nginx -t, and its page while no instance answers), and that the server
# runs from the installed layout.
#
#   tests/package/check_package.sh BUILD_DIR     (ctest -L package)
#
# The packages are made into a temporary folder, so build/ keeps whatever
# scripts/package made there.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  local status=$?
  for pid in "$server_pid" "$nginx_pid"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb="$work/mailweb_${version}_${arch}.deb"
mailhost_deb="$work/mailweb-mailhost_${version}_${arch}.deb"
plugin_deb="$work/mailweb-mailman3-plugin_${version}_all.deb"
for f in "$deb" "$mailhost_deb" "$plugin_deb"; do
  [[ -f "$f" ]] || { echo "FAIL: $(basename "$f") was not made; cpack made: $(ls "$work"/*.deb)" >&2; exit 1; }
done

# Contents: every path the installed system relies on.
dpkg-deb -c "$deb" >"$work/contents"
has() {  # has PACKAGE_LISTING PATH [MODE_PREFIX]
  local line
  line=$(awk -v p="./$2" '$6 == p' "$1")
  [[ -n "$line" ]] || { fail "$(basename "$1"): no $2"; return; }
  [[ -z "${3:-}" || "$line" == "$3"* ]] || fail "$2: $line (wanted $3)"
}
has "$work/contents" usr/bin/mailweb -rwxr-xr-x
for c in mm-lists mm-create mm-config mm-delete mm-members user-db user-vacant-name ssh-command-local mailweb-admin; do
  has "$work/contents" "usr/lib/mailweb/local/$c" -rwxr-xr-x
done
for c in user-db user-vacant-name; do has "$work/contents" "usr/lib/mailweb/ldap/$c" -rwxr-xr-x; done
for c in mm-lists mm-create mm-config mm-delete mm-members mm-archive-remove; do
  has "$work/contents" "usr/lib/mailweb/mailman3/$c" -rwxr-xr-x
done
has "$work/contents" usr/lib/mailweb/mailhost/ssh-command-local -rwxr-xr-x
has "$work/contents" usr/share/mailweb/conf/routes -rw-r--r--
has "$work/contents" usr/share/mailweb/ldap/mail-alternate.schema -rw-r--r--
has "$work/contents" etc/mailweb/app.conf -rw-r--r--
has "$work/contents" etc/mailweb/engines.conf -rw-r--r--
for f in ml-admin.list ml-limit-members.list ml-name-black.list; do has "$work/contents" "etc/mailweb/policy/$f"; done
has "$work/contents" lib/systemd/system/mailweb.service -rw-r--r--
has "$work/contents" usr/share/doc/mailweb/copyright
has "$work/contents" usr/share/doc/mailweb/changelog.gz
has "$work/contents" usr/share/doc/mailweb/examples/nginx/mailweb.conf
has "$work/contents" usr/share/mailweb/errors/unavailable.html -rw-r--r--
has "$work/contents" etc/logrotate.d/mailweb -rw-r--r--
has "$work/contents" usr/share/man/man1/mailweb.1.gz
grep -q '^l.* \./usr/share/mailweb/conf/app.conf -> /etc/mailweb/app.conf$' "$work/contents" \
  || fail "usr/share/mailweb/conf/app.conf is not a link to /etc/mailweb/app.conf"
# Every view and public file of the source tree.
(cd "$src" && find views public -type f) | while read -r f; do has "$work/contents" "usr/share/mailweb/$f"; done
awk '$2 != "root/root" { print "FAIL: not root-owned: " $0; bad = 1 } END { exit bad }' "$work/contents" >&2 \
  || failures=$((failures + 1))
grep -q 'mailweb-mailhost' "$work/contents" && fail "the forced command is in the web server's package"

dpkg-deb -c "$mailhost_deb" >"$work/mailhost-contents"
has "$work/mailhost-contents" usr/sbin/mailweb-mailhost -rwxr-xr-x
has "$work/mailhost-contents" usr/share/doc/mailweb-mailhost/copyright
has "$work/mailhost-contents" usr/share/man/man8/mailweb-mailhost.8.gz
# The text-cutting step of the mobile recipes, reached at the recipe's fixed
# path through a link that postinst makes (nothing shipped under /var/www),
# and the programs the recipes run beside it as dependencies.
has "$work/mailhost-contents" usr/lib/mailweb/cut-mail-text -rwxr-xr-x
grep -q 'cut-mail-text' "$work/contents" && fail "the text-cutting program is in the web server's package"
grep -q '\./var/www' "$work/mailhost-contents" && fail "the mail-host package ships files under /var/www"
mailhost_depends=$(dpkg-deb -f "$mailhost_deb" Depends)
for d in 'procmail' 'default-mta | mail-transport-agent'; do
  [[ "$mailhost_depends" == *"$d"* ]] || fail "mailweb-mailhost does not depend on $d: $mailhost_depends"
done
dpkg-deb -e "$mailhost_deb" "$work/mailhost-control"
grep -qx 'cut=/var/www/vesk-mail/bin/cutMailText.pl' "$work/mailhost-control/postinst" \
  && grep -q 'ln -s /usr/lib/mailweb/cut-mail-text "\$cut"' "$work/mailhost-control/postinst" \
  || fail "mailweb-mailhost's postinst does not link cutMailText.pl to cut-mail-text"
grep -q 'rm -f "\$cut"' "$work/mailhost-control/postrm" || fail "mailweb-mailhost's postrm leaves the link behind"
mkdir "$work/mailhost-root"
dpkg-deb -x "$mailhost_deb" "$work/mailhost-root"
printf 'Subject: x\n\nabcdef\n' | "$work/mailhost-root/usr/lib/mailweb/cut-mail-text" 3 >"$work/cut-copy" \
  && grep -qx 'Content-Type: text/plain; charset=UTF-8' "$work/cut-copy" && grep -qx 'YWJjCg==' "$work/cut-copy" \
  || fail "the installed cut-mail-text does not cut: $(cat "$work/cut-copy")"

# The Mailman plugin: its modules where Mailman's Python finds them, nothing
# compiled, and the list server's Mailman as its dependency.
dpkg-deb -c "$plugin_deb" >"$work/plugin-contents"
for f in __init__ changes reads rest; do
  has "$work/plugin-contents" "usr/lib/python3/dist-packages/mailweb_mailman3/$f.py" -rw-r--r--
done
has "$work/plugin-contents" usr/share/doc/mailweb-mailman3-plugin/copyright
grep -q '__pycache__\|\.pyc' "$work/plugin-contents" && fail "the plugin package holds compiled files"
dpkg-deb -f "$plugin_deb" Depends | grep -q 'mailman3' || fail "the plugin package does not depend on mailman3"
[[ $(dpkg-deb -f "$plugin_deb" Architecture) == all ]] || fail "the plugin package is not architecture all"
# Mailman's own Python imports it from the unpacked tree.
mkdir "$work/plugin-root"
dpkg-deb -x "$plugin_deb" "$work/plugin-root"
PYTHONPATH="$work/plugin-root/usr/lib/python3/dist-packages" /usr/bin/python3 -B -c \
  'import mailweb_mailman3, mailweb_mailman3.rest; assert mailweb_mailman3.MailwebPlugin().resource is not None' \
  2>"$work/plugin-import" || { cat "$work/plugin-import" >&2; fail "the installed plugin does not import"; }

# Control files: conffiles, the service account, no secret shipped.
dpkg-deb -e "$deb" "$work/control"
for f in /etc/mailweb/app.conf /etc/mailweb/engines.conf /etc/mailweb/policy/ml-admin.list /etc/logrotate.d/mailweb; do
  grep -qx "$f" "$work/control/conffiles" || fail "$f is not a conffile"
done
grep -q 'adduser --quiet --system --group --home /var/lib/mailweb' "$work/control/postinst" \
  || fail "postinst makes no system user mailweb"
grep -q 'dpkg-statoverride --update --add root mailweb 0640 "\$f"' "$work/control/postinst" \
  || fail "postinst does not keep app.conf root:mailweb 0640"
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
grep -Eq '^[[:space:]]*app\.secret[[:space:]]*=' "$work/root/etc/mailweb/app.conf" \
  && fail "the package ships an app.secret"

# What the shipped files keep closed or raised for hostile traffic: the
# unit's descriptor limit, the deep health check and the counters.
grep -qx 'LimitNOFILE=65536' "$work/root/lib/systemd/system/mailweb.service" \
  || fail "mailweb.service sets no LimitNOFILE=65536"
grep -qx 'http.health_deep_allow = 127.0.0.1, ::1' "$work/root/etc/mailweb/app.conf" \
  || fail "app.conf does not keep the deep health check to this host"
nginx_site="$work/root/usr/share/doc/mailweb/examples/nginx/mailweb.conf"
grep -qF 'if ($request_uri ~ "^/healthz\?")' "$nginx_site" || fail "the nginx site passes /healthz?deep on"
grep -q 'location = /metrics' "$nginx_site" || fail "the nginx site passes /metrics on"

# The unit: production run mode; the real engines on PATH, each folder
# holding only its own commands, and the local backend last, for what none
# of them provides.
unit_file="$work/root/lib/systemd/system/mailweb.service"
grep -qx 'ExecStart=/usr/bin/mailweb -runMode prod -importPath /usr/share/mailweb' "$unit_file" \
  || fail "mailweb.service does not run the production run mode"
grep -qx 'Environment=PATH=/usr/lib/mailweb/mailman3:/usr/lib/mailweb/ldap:/usr/lib/mailweb/mailhost:/usr/lib/mailweb/local:/usr/bin:/bin' \
  "$unit_file" || fail "mailweb.service does not put the real engines before the local backend"
grep -qx 'LogsDirectory=mailweb' "$unit_file" || fail "mailweb.service has no LogsDirectory for log.file"
for c in mm-lists mm-create mm-config mm-delete mm-members user-db user-vacant-name ssh-command-local; do
  holders=0
  for engine in mailman3 ldap mailhost; do
    [[ -e "$work/root/usr/lib/mailweb/$engine/$c" ]] && holders=$((holders + 1))
  done
  [[ $holders -le 1 ]] || fail "$c is in more than one engine's folder: their order on PATH would matter"
done

# logrotate: the snippet as shipped, then a copy of it (this test's folder,
# this user, a marker for the signal) rotating a real file.
rotate="$work/root/etc/logrotate.d/mailweb"
for line in '/var/log/mailweb/*.log {' missingok notifempty compress delaycompress 'su mailweb mailweb' \
  'create 0640 mailweb mailweb' \
  'systemctl kill --kill-whom=main --signal=HUP mailweb.service >/dev/null 2>&1 || true'; do
  sed 's/^ *//' "$rotate" | grep -qxF "$line" || fail "logrotate.d/mailweb lacks: $line"
done
mkdir -m 0755 "$work/logs"
echo "a line before the rotation" >"$work/logs/mailweb.log"
sed -e "s#/var/log/mailweb/#$work/logs/#" -e '/^ *su /d' -e 's#create 0640 mailweb mailweb#create 0640#' \
  -e "s#systemctl kill .*#touch $work/logs/signalled#" "$rotate" >"$work/logrotate.conf"
if ! logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" >"$work/logrotate.out" 2>&1 \
  || [[ -s "$work/logrotate.out" ]]; then
  cat "$work/logrotate.out" >&2
  fail "logrotate.d/mailweb does not rotate cleanly"
fi
[[ "$(cat "$work/logs/mailweb.log.1" 2>/dev/null)" == "a line before the rotation" && -f "$work/logs/mailweb.log" &&
  ! -s "$work/logs/mailweb.log" && -e "$work/logs/signalled" ]] \
  || fail "logrotate.d/mailweb: no mailweb.log.1, fresh mailweb.log and signal after a rotation: $(ls "$work/logs")"

# nginx: one live upstream server, the package's page for nginx's own 502,
# 503 and 504; the site file passes nginx -t (ports, certificate and the
# page moved into this test's folder), and with its only instance down
# nginx answers 502 with that page.
[[ $(grep -cE '^\s*server [0-9.:]+ ' "$nginx_site") == 1 ]] || fail "the nginx site has more than one live upstream server"
grep -qx '    error_page 502 503 504 /mailweb-unavailable.html;' "$nginx_site" || fail "the nginx site has no error_page"
grep -qF 'alias /usr/share/mailweb/errors/unavailable.html;' "$nginx_site" || fail "the nginx site does not serve the page"
page="$work/root/usr/share/mailweb/errors/unavailable.html"
grep -qF 'ただいま混み合っているか、再起動中です。少し待ってからもう一度お試しください。' "$page" \
  || fail "unavailable.html lacks its text"
grep -qE '(src|href)="(https?:)?//|<script|<link' "$page" && fail "unavailable.html loads something from outside"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
chmod 0755 "$work"  # nginx's workers (nobody, under root) read the page
mkdir -m 0755 "$work/nginx"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/nginx/key.pem" \
  -out "$work/nginx/cert.pem" -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1
http_port=$(free_port)
https_port=$(free_port)
dead_port=$(free_port)
sed -e "s#^\(\s*\)listen 80;#\1listen 127.0.0.1:$http_port;#" \
  -e "s#^\(\s*\)listen 443 ssl#\1listen 127.0.0.1:$https_port ssl#" -e '/listen \[::\]/d' \
  -e "s#ssl_certificate .*#ssl_certificate $work/nginx/cert.pem;#" \
  -e "s#ssl_certificate_key .*#ssl_certificate_key $work/nginx/key.pem;#" \
  -e "s#/usr/share/mailweb/errors/#$work/root/usr/share/mailweb/errors/#" \
  -e "s#server 127.0.0.1:9000 #server 127.0.0.1:$dead_port #" "$nginx_site" >"$work/nginx/site.conf"
cat >"$work/nginx/nginx.conf" <<EOF
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/nginx/site.conf;
}
EOF
nginx_args=(-p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf")
if ! /usr/sbin/nginx -t -q "${nginx_args[@]}" 2>"$work/nginx-t"; then
  cat "$work/nginx-t" >&2
  fail "nginx -t refuses the nginx site"
else
  /usr/sbin/nginx "${nginx_args[@]}" -g 'daemon off;' 2>>"$work/nginx-t" &
  nginx_pid=$!
  code=000
  for _ in $(seq 200); do
    code=$(curl -sk -o "$work/nginx-page" -w '%{http_code}' "https://127.0.0.1:$https_port/login" || true)
    [[ "$code" != 000 ]] && break
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ "$code" != 502 ]] || ! cmp -s "$work/nginx-page" "$page"; then
    cat "$work/nginx-t" "$work/nginx/error.log" >&2
    fail "nginx without an instance gave $code, not 502 with unavailable.html"
  fi
  kill "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
fi

# lintian: errors fail, warnings are shown.
if ! lintian --fail-on error "$deb" "$mailhost_deb" "$plugin_deb" >"$work/lintian" 2>&1; then
  cat "$work/lintian" >&2
  fail "lintian reports errors"
else
  cat "$work/lintian"
fi

# The unit as installed; verify wants its programs to exist, so its absolute
# paths are taken inside the unpacked package (and its manual page is not
# installed here: checked in the contents above).
unit="$work/mailweb.service"
sed "s#^ExecStart=/#ExecStart=$work/root/#" "$work/root/lib/systemd/system/mailweb.service" >"$unit"
if ! systemd-analyze verify --man=no "$unit" >"$work/verify" 2>&1 || [[ -s "$work/verify" ]]; then
  cat "$work/verify" >&2
  fail "systemd-analyze verify complains about mailweb.service"
fi

# The server from the installed layout: the unit's command line and
# environment, with the root and the port moved (conf/app.conf points at the
# unpacked /etc/mailweb/app.conf).
base="$work/root/usr/share/mailweb"
ln -sfn "$work/root/etc/mailweb/app.conf" "$base/conf/app.conf"
mkdir -m 0750 "$work/var"
ln -s "$work/root/etc/mailweb/policy" "$work/var/etc"
sed -i "s#^state.path = .*#state.path = $work/var/state.db#" "$work/root/etc/mailweb/app.conf"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/var" && exec env -i PATH="$work/root/usr/lib/mailweb/local:/usr/bin:/bin" MAILWEB_DATA="$work/var/data" \
  "$work/root/usr/bin/mailweb" -runMode prod -importPath "$base" -port "$port") >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  curl -fso /dev/null "http://127.0.0.1:$port/login" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
for page in /login /public/css/site.css; do
  code=$(curl -so /dev/null -w '%{http_code}' "http://127.0.0.1:$port$page" || true)
  [[ "$code" == 200 ]] || { fail "installed layout: GET $page gave $code"; cat "$work/server.log" >&2; }
done
# The local backend from its installed folder: an account made with the
# installed mailweb-admin can sign in through the installed server.
MAILWEB_DATA="$work/var/data" "$work/root/usr/lib/mailweb/local/mailweb-admin" \
  user-add taro 1001 taro@example.ac.jp <<<'package-check-Pass' >/dev/null
read -r code location < <(curl -so /dev/null -w '%{http_code} %{redirect_url}\n' --data-urlencode username=taro \
  --data-urlencode password=package-check-Pass "http://127.0.0.1:$port/login" || true)
[[ "$code" == 30[23] && -n "$location" && "$location" != */login* ]] \
  || fail "installed layout: sign-in through the local backend gave $code to ${location:-nowhere}"
# At the shipped log.level (warn): the start line with the package's
# version, and the warning that forwarding goes to the local stand-in.
grep -qF "mailweb: started (version $version, pid $server_pid, run mode \"prod\", listening on 127.0.0.1:$port)" \
  "$work/server.log" || { cat "$work/server.log" >&2; fail "installed layout: no start line naming version $version"; }
for _ in $(seq 200); do
  grep -q 'health at start' "$work/server.log" && break
  sleep 0.05
done
grep -qF "warning mailweb: health at start: ssh-command-local: note: local stand-in: forwarding files are kept in $work/var/data/home on this host, not on the mail host" \
  "$work/server.log" || { cat "$work/server.log" >&2; fail "installed layout: no warning that forwarding is the local stand-in"; }

if [[ $failures -ne 0 ]]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $(basename "$deb"), $(basename "$mailhost_deb"), $(basename "$plugin_deb")"

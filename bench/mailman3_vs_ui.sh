#!/usr/bin/env bash
# The site on the Mailman 3 engine (A) side by side with Mailman 3's own web
# UI, Postorius (B), on one throwaway Mailman 3 core with the same data, so
# that the engine's speed is judged against what Mailman's users get anyway.
# Run by hand after scripts/build:
#
#   bench/mailman3_vs_ui.sh
#
# Mailman: Debian's mailman3, REST runner only (workers: 2, Debian's
# default), SQLite, free ports of 127.0.0.1, everything below one temporary
# folder; every daemon runs in a process group of its own, stopped at exit.
# Data, made through Mailman's Python API (bench/mm3_populate.py) and, for
# the owner's lists, the engine's mm-create and mm-config as the site's
# creation runs them: owner@example.ac.jp (account "owner" of the local
# directory) owns 50 lists: own001..own047, addtest (empty, for the
# additions), big300 (300 members) and big (10,000 members); 950 lists
# other0001.. are owned by others: 1,000 lists in all.
#
# A: build/mailweb with PATH leading to build/engines/mailman3 and
# build/backend (user-db), the engine's defaults (concurrency 4, timeout
# 10). B: Postorius 1.3.8 from Debian under uwsgi (2 processes), a minimal
# Django project in the temporary folder, signed in as a superuser whose
# address is owner@example.ac.jp. B needs, for this benchmark only:
#   apt-get install --no-install-recommends python3-django-postorius uwsgi uwsgi-plugin-python3
#
# Rounds interleave A and B; each figure is the median of BENCH_ROUNDS
# (default 5) rounds after one warm-up. Prints one table: A, B, A's speed
# over B's, and the target.
#
# Environment:
#   BENCH_MM3_PLUGIN    a folder on the Mailman runner's PYTHONPATH; turns on
#                       the plugin mailweb_mailman3.MailwebPlugin
#   BENCH_SITE_BUILDS   "label=BUILD_DIR ..." builds of the site measured as
#                       A1, A2, ... (default "A=build"), e.g.
#                       "before=/work/wt-base/build after=build"
#   BENCH_SITE_BUILD    one build folder for A (when BENCH_SITE_BUILDS is unset)
#   BENCH_ROUNDS        rounds (default 5)
#   BENCH_LOAD_SECONDS  seconds of each 8-client run (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${BENCH_ROUNDS:-5}
load_seconds=${BENCH_LOAD_SECONDS:-10}
clients=8
tick=$(getconf CLK_TCK)
py=/usr/bin/python3

# ---- What is needed --------------------------------------------------------

missing=()
for pkg in mailman3 python3-django-postorius uwsgi uwsgi-plugin-python3; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "missing for this benchmark: ${missing[*]}; install them with" >&2
  echo "  apt-get install --no-install-recommends mailman3 python3-django-postorius uwsgi uwsgi-plugin-python3" >&2
  exit 1
fi
have_wrk=0
command -v wrk >/dev/null && have_wrk=1

labels=()
builds=()
builds_wanted=${BENCH_SITE_BUILDS:-"A=${BENCH_SITE_BUILD:-build}"}
for item in $builds_wanted; do
  label=${item%%=*}
  dir=${item#*=}
  [[ "$label" != "$item" && -n "$label" && "$label" != B ]] || { echo "BENCH_SITE_BUILDS: want label=folder, not $item" >&2; exit 1; }
  dir=$(cd "$dir" 2>/dev/null && pwd) || { echo "no build folder ${item#*=}" >&2; exit 1; }
  for f in mailweb engines/mailman3/mm-members engines/mailman3/mm-create engines/mailman3/mm-config \
    backend/user-db backend/mailweb-admin; do
    [[ -x "$dir/$f" ]] || { echo "build first: scripts/build (missing $dir/$f)" >&2; exit 1; }
  done
  labels+=("$label")
  builds+=("$dir")
done

source bench/mm3_lib.sh
work=$mm3_work
res="$work/results"
mkdir -p "$res"

echo "load at start: $(uptime)"
t_begin=$(date +%s)
# seconds_since START: seconds from START (date +%s.%N) to now, to the millisecond.
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }

# ---- Mailman and its data ----------------------------------------------------

mm3_start 2 4
[[ -z "$mm3_plugin" ]] || echo "Mailman plugin: $mm3_plugin"
mm=${builds[0]}/engines/mailman3
owner=owner@example.ac.jp

start=$(date +%s.%N)
cp bench/mm3_populate.py "$work/"
# The owner's Mailman user first: the owner roster then holds its address.
mm3_as_list "$py" "$work/mm3_populate.py" "$mm3_cfg" "$mm3_domain" user "$owner" Owner >/dev/null
owned=()
for i in $(seq 47); do owned+=("$(printf 'own%03d' "$i")"); done
owned+=(addtest big300 big)
for name in "${owned[@]}"; do
  "$mm/mm-create" "$name" "$owner" 1001
  "$mm/mm-config" "$name" "$name の表示名" "ベンチマーク用のリスト" "$owner" "" 20 members none
done
echo "the owner's 50 lists through mm-create and mm-config: $(seconds_since "$start") s"
start=$(date +%s.%N)
mm3_as_list "$py" "$work/mm3_populate.py" "$mm3_cfg" "$mm3_domain" \
  lists other 950 members big300 300 members big 10000 | sed 's/^/  /'
echo "950 more lists and 10,300 members through Mailman's Python API: $(seconds_since "$start") s"

total() { mm3_rest "$1" | "$py" -c 'import json, sys; print(json.load(sys.stdin)["total_size"])'; }
check_count() {
  local what=$1 want=$2 got=$3
  [[ "$got" == "$want" ]] || { echo "expected $want $what, found $got" >&2; exit 1; }
}
check_count "lists on the domain" 1000 "$(total "/domains/$mm3_domain/lists?count=1&page=1")"
check_count "lists owned by $owner" 50 "$(total "/members/find?role=owner&subscriber=$owner&count=1&page=1")"
check_count "members of big300" 300 "$(total "/lists/big300.$mm3_domain/roster/member?count=1&page=1")"
check_count "members of big" 10000 "$(total "/lists/big.$mm3_domain/roster/member?count=1&page=1")"
check_count "members of addtest" 0 "$(total "/lists/addtest.$mm3_domain/roster/member?count=1&page=1")"

# ---- A: the site, once per build --------------------------------------------

site_password='owner-pass-0123'
site_ports=()
site_pids=()
for i in "${!builds[@]}"; do
  dir=${builds[$i]}
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null)
  [[ -n "$src" && -d "$src/views" ]] || src=$(cd "$dir/.." && pwd)
  site="$work/site$i"
  mkdir -p "$site/run/etc" "$site/base/conf"
  # The lists past the default member limit.
  printf 'big=100000000\nbig300=100000000\naddtest=100000000\n' >"$site/run/etc/ml-limit-members.list"
  ln -sfn "$src/views" "$site/base/views"
  ln -sfn "$src/public" "$site/base/public"
  ln -sfn "$src/conf/routes" "$site/base/conf/routes"
  sed '/^\[/,$d; s/^log.level = .*/log.level = warn/' "$src/conf/app.conf" >"$site/base/conf/app.conf"
  printf '%s\n' "$site_password" | MAILWEB_DATA="$site/data" "$dir/backend/mailweb-admin" user-add owner 1001 "$owner" >/dev/null
  port=$(mm3_free_port)
  mm3_spawn "$site/server.log" env -C "$site/run" MAILWEB_DATA="$site/data" PATH="$dir/engines/mailman3:$dir/backend:$PATH" \
    "$dir/mailweb" -importPath "$site/base" -port "$port"
  site_pids+=("$mm3_spawned")
  site_ports+=("$port")
done

# ---- B: Postorius ----------------------------------------------------------

web="$work/web"
mkdir -p "$web"
cat >"$web/bench_postorius.py" <<PY
# A minimal Django project serving Postorius against the benchmark's Mailman.
SECRET_KEY = '$(head -c 32 /dev/urandom | base64 | tr -d '/+=')'
DEBUG = False
ALLOWED_HOSTS = ['127.0.0.1']
SITE_ID = 1
INSTALLED_APPS = [
    'django.contrib.auth', 'django.contrib.contenttypes', 'django.contrib.sessions',
    'django.contrib.sites', 'django.contrib.messages', 'django.contrib.staticfiles',
    'postorius', 'django_mailman3', 'allauth', 'allauth.account', 'allauth.socialaccount',
    'django_gravatar',
]
MIDDLEWARE = [
    'django.contrib.sessions.middleware.SessionMiddleware',
    'django.middleware.common.CommonMiddleware',
    'django.middleware.csrf.CsrfViewMiddleware',
    'django.contrib.auth.middleware.AuthenticationMiddleware',
    'django.contrib.messages.middleware.MessageMiddleware',
    'postorius.middleware.PostoriusMiddleware',
]
ROOT_URLCONF = 'bench_postorius_urls'
TEMPLATES = [{
    'BACKEND': 'django.template.backends.django.DjangoTemplates',
    'APP_DIRS': True,
    'OPTIONS': {'context_processors': [
        'django.template.context_processors.request',
        'django.template.context_processors.csrf',
        'django.template.context_processors.i18n',
        'django.template.context_processors.static',
        'django.contrib.auth.context_processors.auth',
        'django.contrib.messages.context_processors.messages',
        'django_mailman3.context_processors.common',
        'postorius.context_processors.postorius',
    ]},
}]
DATABASES = {'default': {'ENGINE': 'django.db.backends.sqlite3', 'NAME': '$web/postorius.db'}}
DEFAULT_AUTO_FIELD = 'django.db.models.AutoField'
AUTHENTICATION_BACKENDS = ['django.contrib.auth.backends.ModelBackend']
LOGIN_URL = 'account_login'
LOGIN_REDIRECT_URL = 'list_index'
LOGOUT_URL = 'account_logout'
ACCOUNT_EMAIL_VERIFICATION = 'none'
EMAIL_BACKEND = 'django.core.mail.backends.dummy.EmailBackend'
STATIC_URL = '/static/'
USE_TZ = True
MAILMAN_REST_API_URL = '${mm3_url%/3.1}'
MAILMAN_REST_API_USER = 'restadmin'
MAILMAN_REST_API_PASS = '$mm3_password'
PY
cat >"$web/bench_postorius_urls.py" <<'PY'
from django.urls import include, path

urlpatterns = [
    path('postorius/', include('postorius.urls')),
    path('', include('django_mailman3.urls')),
    path('accounts/', include('allauth.urls')),
]
PY
cat >"$web/bench_postorius_wsgi.py" <<'PY'
from django.core.wsgi import get_wsgi_application

application = get_wsgi_application()
PY
ui_password='owner-ui-pass-0123'
start=$(date +%s.%N)
(cd "$web" && export PYTHONPATH="$web" DJANGO_SETTINGS_MODULE=bench_postorius &&
  "$py" -m django migrate -v0 &&
  DJANGO_SUPERUSER_PASSWORD=$ui_password "$py" -m django createsuperuser --noinput --username owner --email "$owner" >/dev/null)
ui_port=$(mm3_free_port)
# uwsgi's HTTP socket closes the connection after each answer: saying so
# lets the 8-client runs open a new one instead of counting an error.
mm3_spawn "$web/uwsgi.log" uwsgi --plugin python3 --http-socket "127.0.0.1:$ui_port" --add-header "Connection: close" \
  --master --processes 2 --die-on-term \
  --chdir "$web" --pythonpath "$web" --env DJANGO_SETTINGS_MODULE=bench_postorius --wsgi-file "$web/bench_postorius_wsgi.py" \
  --disable-logging
echo "Postorius set up (migrate, superuser, uwsgi): $(seconds_since "$start") s"

wait_port() {
  local _
  for _ in $(seq 150); do curl -s -o /dev/null "http://127.0.0.1:$1$2" && return 0; sleep 0.2; done
  echo "nothing answers on port $1" >&2
  exit 1
}

# ---- Signing in ---------------------------------------------------------------

declare -A base cookie jar
for i in "${!builds[@]}"; do
  s=A$i
  port=${site_ports[$i]}
  wait_port "$port" /login
  base[$s]="http://127.0.0.1:$port"
  jar[$s]="$work/cookies.$s"
  curl -s -o /dev/null -c "${jar[$s]}" -b "${jar[$s]}" "${base[$s]}/login"
  curl -s -o /dev/null -c "${jar[$s]}" -b "${jar[$s]}" --data-urlencode username=owner \
    --data-urlencode "password=$site_password" "${base[$s]}/login"
  cookie[$s]=$(awk '{ sub(/^#HttpOnly_/, "") } !/^#/ && NF >= 7 && $6 ~ /_SESSION$/ { printf "%s=%s", $6, $7 }' "${jar[$s]}")
  [[ -n "${cookie[$s]}" ]] || { echo "${labels[$i]}: signing in failed" >&2; exit 1; }
done
wait_port "$ui_port" /accounts/login/
base[B]="http://127.0.0.1:$ui_port"
jar[B]="$work/cookies.B"
curl -s -c "${jar[B]}" -b "${jar[B]}" -o "$work/ui-login.html" "${base[B]}/accounts/login/"
token=$(sed -n 's/.*name="csrfmiddlewaretoken" value="\([^"]*\)".*/\1/p' "$work/ui-login.html" | head -1)
code=$(curl -s -o /dev/null -w '%{http_code}' -c "${jar[B]}" -b "${jar[B]}" --data-urlencode "csrfmiddlewaretoken=$token" \
  --data-urlencode login=owner --data-urlencode "password=$ui_password" "${base[B]}/accounts/login/")
cookie[B]=$(awk '{ sub(/^#HttpOnly_/, "") } !/^#/ && NF >= 7 && $6 == "sessionid" { printf "sessionid=%s", $7 }' "${jar[B]}")
[[ "$code" == 302 && -n "${cookie[B]}" ]] || { echo "Postorius: signing in failed ($code)" >&2; exit 1; }

systems=()
for i in "${!builds[@]}"; do systems+=("A$i"); done
systems+=(B)
label_of() { [[ $1 == B ]] && echo Postorius || echo "${labels[${1#A}]}"; }

# The pages, by measure: A's path, and B's path(s).
ui_list="/postorius/lists"
declare -A pathA pathB
pathA[overview]=/;              pathB[overview]="$ui_list/"
pathA[all]=/list;               pathB[all]="$ui_list/?all-lists&count=200&page=1 $ui_list/?all-lists&count=200&page=2 $ui_list/?all-lists&count=200&page=3 $ui_list/?all-lists&count=200&page=4 $ui_list/?all-lists&count=200&page=5"
pathB[all_first]="$ui_list/?all-lists"
pathA[members300]=/members/big300; pathB[members300]="$ui_list/big300.$mm3_domain/members/member/"
pathA[members10k]=/members/big;    pathB[members10k]="$ui_list/big.$mm3_domain/members/member/"

# get SYSTEM URL-PATH OUT: one signed-in GET, "status seconds" on stdout.
get() {
  curl -s -o "$3" -w '%{http_code} %{time_total}\n' -H "Cookie: ${cookie[$1]}" "${base[$1]}$2"
}

# ---- Pages hold what they should -----------------------------------------------

distinct() { { grep -oE "$1" "$2" || true; } | sort -u | wc -l; }
# reason FILE: what a failed answer says: the site's error page names the
# backend's failure; otherwise its first line of text.
reason() {
  local text
  text=$(sed -e 's/<[^>]*>/ /g' "$1" 2>/dev/null | tr -s ' \t' ' ' | grep -v '^ *$' || true)
  { grep -m1 -iE 'failed|error|timed out|cannot' <<<"$text" || head -n1 <<<"$text"; } | cut -c1-200 | sed 's/^ //'
}
for s in "${systems[@]}"; do
  if [[ $s == B ]]; then
    get B "${pathB[overview]}" "$work/page" >/dev/null
    check_count "lists on Postorius' index" 50 "$(distinct "$ui_list/[a-z0-9]+\.$mm3_domain/\"" "$work/page")"
    : >"$work/all"
    read -r -a parts <<<"${pathB[all]}"
    for p in "${parts[@]}"; do get B "$p" "$work/page" >/dev/null; cat "$work/page" >>"$work/all"; done
    check_count "lists on Postorius' five pages of 200" 1000 "$(distinct "$ui_list/[a-z0-9]+\.$mm3_domain/\"" "$work/all")"
    get B "${pathB[members300]}" "$work/page" >/dev/null
    check_count "members on Postorius' first member page" 25 "$(distinct 'm[0-9]{6}@example\.org' "$work/page")"
  else
    get "$s" / "$work/page" >/dev/null
    check_count "lists on $(label_of "$s")'s overview" 50 "$(distinct '<strong>[a-z0-9]+</strong>' "$work/page")"
    get "$s" /list "$work/page" >/dev/null
    check_count "lists on $(label_of "$s")'s all-lists page" 1000 "$(distinct '<strong>[a-z0-9]+</strong>' "$work/page")"
    # Not fatal: a failure here is a finding, and the rounds record it.
    get "$s" /members/big "$work/page" >/dev/null
    n=$(distinct 'm[0-9]{6}@example\.org' "$work/page")
    [[ "$n" == 10000 ]] || echo "note: $(label_of "$s")'s page of big shows $n members, not 10000: $(reason "$work/page")" >&2
  fi
done

# ---- Measuring -------------------------------------------------------------------

# The member text of big as its page shows it, and one with a line added.
awk 'BEGIN { for (i = 1; i <= 10000; i++) printf "m%06d@example.org 会員 %06d\n", i, i; print "added@example.org 追加会員" }' \
  >"$work/big-edited"
awk 'BEGIN { for (i = 1; i <= 300; i++) printf "a%03d@example.ac.jp 追加 %d\n", i, i }' >"$work/add-text"
add_lines=$(awk 'BEGIN { for (i = 1; i <= 300; i++) printf "+a%03d@example.ac.jp\t追加 %d\n", i, i }')
remove_lines=$(awk 'BEGIN { for (i = 1; i <= 300; i++) printf "-a%03d@example.ac.jp\n", i }')

# record KEY SYSTEM STATUS SECONDS WANT [ANSWER-FILE]: keeps the seconds of a
# run that ended with status WANT (30x: a redirection, 302 or 303; warm-up
# excluded); any other end is counted as a
# failure of that measure, with the reason the answer gives, and the run
# goes on: a page that fails is a finding too.
record() {
  local key=$1 s=$2 code=$3 secs=$4 want=$5 answer=${6:-} why
  if [[ "$code" == "$want" || ( "$want" == 30x && "$code" =~ ^30[23]$ ) ]]; then
    [[ $round -eq 0 ]] || echo "$secs" >>"$res/$key.$s"
    return 0
  fi
  why="status $code after ${secs} s"
  [[ -z "$answer" ]] || why="$why: $(reason "$answer")"
  echo "$key on $(label_of "$s"), round $round: $why" >&2
  [[ $round -eq 0 ]] || echo "$code" >>"$res/$key.$s.fail"
  echo "round $round: $why" >"$res/$key.$s.why"
}
# addtest_empty: starts the additions from an empty list, whatever an earlier
# failure left.
addtest_empty() {
  [[ "$(total "/lists/addtest.$mm3_domain/roster/member?count=1&page=1")" == 0 ]] ||
    "${builds[0]}/engines/mailman3/mm-members" addtest <<<"$remove_lines" 2>/dev/null || true
}
addtest_has() {
  local n
  n=$(total "/lists/addtest.$mm3_domain/roster/member?count=1&page=1")
  [[ "$n" == "$1" ]] || echo "note: addtest has $n members, expected $1" >&2
}
# post SYSTEM PATH OUT CURL-ARGS...: a signed-in POST, "status seconds".
post() {
  local s=$1 path=$2 out=$3
  shift 3
  curl -s -o "$out" -w '%{http_code} %{time_total}\n' -H "Cookie: ${cookie[$s]}" "$@" "${base[$s]}$path"
}

start=$(date +%s.%N)
for ((round = 0; round <= rounds; round++)); do
  for key in overview all members300 members10k; do
    for s in "${systems[@]}"; do
      if [[ $s == B ]]; then
        sum=0
        read -r -a parts <<<"${pathB[$key]}"
        for p in "${parts[@]}"; do
          read -r code secs < <(get B "$p" "$work/page")
          sum=$(awk -v a="$sum" -v b="$secs" 'BEGIN { print a + b }')
          [[ "$code" == 200 ]] || break
        done
        record "$key" B "$code" "$sum" 200 "$work/page"
        if [[ $key == all ]]; then
          read -r code secs < <(get B "${pathB[all_first]}" "$work/page")
          record all_first B "$code" "$secs" 200 "$work/page"
        fi
      else
        read -r code secs < <(get "$s" "${pathA[$key]}" "$work/page")
        record "$key" "$s" "$code" "$secs" 200 "$work/page"
      fi
    done
  done
  for s in "${systems[@]}"; do
    [[ $s != B ]] || continue
    i=${s#A}
    mm_members=${builds[$i]}/engines/mailman3/mm-members
    # The edit of big to its confirmation page.
    read -r code secs < <(post "$s" /members/big "$work/page" --data-urlencode "membersStr@$work/big-edited")
    if [[ "$code" == 200 ]] && ! grep -q 'id="nmembers_sub">1<' "$work/page"; then code="200-without-the-count"; fi
    record confirm10k "$s" "$code" "$secs" 200 "$work/page"
    # 300 additions and removals straight through mm-members, ...
    addtest_empty
    for change in add remove; do
      lines=$add_lines
      [[ $change == add ]] || lines=$remove_lines
      t0=$(date +%s.%N)
      code=0
      "$mm_members" addtest <<<"$lines" 2>"$work/stderr" || code=$?
      record "${change}_cmd" "$s" "$code" "$(seconds_since "$t0")" 0 "$work/stderr"
      [[ $round -gt 0 ]] || addtest_has "$([[ $change == add ]] && echo 300 || echo 0)"
    done
    # ... and through the site: the edit to its confirmation page, then the
    # confirmed post that applies it (both timed).
    addtest_empty
    for change in add remove; do
      text="$work/add-text"
      [[ $change == add ]] || text=/dev/null
      read -r code t1 < <(post "$s" /members/addtest "$work/page" --data-urlencode "membersStr@$text")
      if [[ "$code" == 200 ]]; then
        read -r code t2 < <(post "$s" /members/addtest "$work/page" -d confirm=1 --data-urlencode "membersStr@$text")
        record "${change}_site" "$s" "$code" "$(awk -v a="$t1" -v b="$t2" 'BEGIN { print a + b }')" 30x "$work/page"
      else
        record "${change}_site" "$s" "confirmation-$code" "$t1" 30x "$work/page"
      fi
      [[ $round -gt 0 ]] || addtest_has "$([[ $change == add ]] && echo 300 || echo 0)"
    done
  done
done
echo "$rounds rounds and a warm-up: $(seconds_since "$start") s"

# Requests per second at 8 clients, each asking again as soon as it has its
# answer; answers other than 200 are counted. Every request says
# "Connection: close", as B's uwsgi does anyway, so both pay the same for
# connections. wrk (when installed) leaves out
# the requests still running when its time is up, which for pages of seconds
# is most of them: a system that completes fewer than 3 requests per client
# in wrk's first run is measured, in every round, by 8 shell loops of curl
# that stop asking after the same time and wait for their last answers.
cat >"$work/count.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0; last_bad = 0 end
function response(status, headers, body)
  if status ~= 200 then bad = bad + 1; last_bad = status end
end
function done(summary, latency, requests)
  local n, last = 0, 0
  for _, t in ipairs(threads) do
    n = n + t:get("bad")
    if t:get("last_bad") ~= 0 then last = t:get("last_bad") end
  end
  io.write(string.format("non200 %d\nlast_bad %d\nerrors %d\n", n, last,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA
# load_wrk SYSTEM URL / load_curl SYSTEM URL: "requests/s completed non-200
# last-non-200-status no-answer".
load_wrk() {
  local out="$work/load.out"
  wrk -t1 -c"$clients" -d"${load_seconds}s" --timeout 60s -s "$work/count.lua" \
    -H "Cookie: ${cookie[$1]}" -H "Connection: close" "$2" >"$out"
  awk '/ requests in / { n = $1 } /^Requests\/sec:/ { r = $2 } /^non200 / { b = $2 } /^last_bad / { l = $2 }
    /^errors / { e = $2 } END { print r, n, b + e, l, e }' "$out"
}
load_curl() {
  local begin deadline c
  begin=$(date +%s.%N)
  deadline=$(($(date +%s%N) + load_seconds * 1000000000))
  for ((c = 0; c < clients; c++)); do
    (while (($(date +%s%N) < deadline)); do
      curl -s -o /dev/null -w '%{http_code}\n' -H "Cookie: ${cookie[$1]}" -H "Connection: close" "$2" || true
    done >"$work/load.$c") &
  done
  wait
  cat "$work"/load.[0-9]* | awk -v t="$(seconds_since "$begin")" '{ n++ } $1 != 200 { b++; l = $1; if ($1 == "000") e++ }
    END { printf "%.2f %d %d %d %d\n", n / t, n, b, l, e }'
}
declare -A load_by
start=$(date +%s.%N)
for ((round = 1; round <= rounds; round++)); do
  for s in "${systems[@]}"; do
    url=${base[$s]}${pathA[overview]}
    [[ $s != B ]] || url=${base[B]}${pathB[overview]}
    if [[ -z "${load_by[$s]:-}" ]]; then
      load_by[$s]=curl
      if [[ $have_wrk -eq 1 ]]; then
        read -r rps n bad last errors < <(load_wrk "$s" "$url")
        [[ $n -lt $((3 * clients)) ]] || load_by[$s]=wrk
      fi
    fi
    read -r rps n bad last errors < <("load_${load_by[$s]}" "$s" "$url")
    echo "$rps" >>"$res/load.$s"
    echo "$bad" >>"$res/load_bad.$s"
    [[ $bad -eq 0 ]] || echo "round $round: $bad of $n answers not 200, the last $last; $errors without an answer" \
      >"$res/load_bad.$s.why"
  done
done
methods=()
for s in "${systems[@]}"; do methods+=("$(label_of "$s") by ${load_by[$s]}"); done
methods_text=$(IFS=,; echo "${methods[*]}")
echo "the $clients-client runs: $(seconds_since "$start") s (${methods_text//,/, })"

# Mailman's CPU (the REST runner's process group) for 100 overviews, one
# after another.
start=$(date +%s.%N)
for s in "${systems[@]}"; do
  url=${base[$s]}${pathA[overview]}
  [[ $s != B ]] || url=${base[B]}${pathB[overview]}
  c0=$(mm3_group_cpu "$mm3_runner_pid")
  for _ in $(seq 100); do curl -s -o /dev/null -H "Cookie: ${cookie[$s]}" "$url"; done
  c1=$(mm3_group_cpu "$mm3_runner_pid")
  awk -v a="$c0" -v b="$c1" -v t="$tick" 'BEGIN { printf "%.2f\n", (b - a) / t }' >"$res/cpu.$s"
done
echo "Mailman CPU over 100 overviews each: $(seconds_since "$start") s"

# ---- The table ------------------------------------------------------------------

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# fig KEY SYSTEM: the median (for load_bad the sum of all rounds), "fail N/R"
# when some round failed, "-" for none.
fig() {
  if [[ $1 == load_bad && -s "$res/$1.$2" ]]; then
    awk '{ n += $1 } END { print n }' "$res/$1.$2"
  elif [[ -s "$res/$1.$2.fail" ]]; then
    echo "fail $(wc -l <"$res/$1.$2.fail")/$rounds"
  elif [[ -s "$res/$1.$2" ]]; then
    median "$res/$1.$2"
  else
    echo -
  fi
}

# row MEASURE KEY-A KEY-B KIND TARGET MIN-RATIO MAX-A: one line per build.
#   KIND: time (seconds: lower is faster; the ratio is B / A), rate (per
#   second: the ratio is A / B) or count (answers other than 200: no ratio).
#   The target is met when A is at most MAX-A and the ratio at least
#   MIN-RATIO ("-": not checked); a failed round misses it.
row() {
  local measure=$1 ka=$2 kb=$3 kind=$4 target=$5 min_ratio=$6 max_a=$7 s a b=- ratio ok
  [[ $kb == - ]] || b=$(fig "$kb" B)
  for s in "${systems[@]}"; do
    [[ $s != B ]] || continue
    a=$(fig "$ka" "$s")
    read -r ratio ok < <(awk -v a="$a" -v b="$b" -v k="$kind" -v t="$target" -v r="$min_ratio" -v m="$max_a" 'BEGIN {
      known = (a != "-" && b != "-" && a !~ /^fail/ && b !~ /^fail/ && k != "count")
      ratio = !known ? 0 : (k == "rate" ? (b > 0 ? a / b : 0) : (a > 0 ? b / a : 0))
      if (t == "-" || a == "-") ok = "-"
      else if (a ~ /^fail/) ok = "NO"
      else if (m != "-" && a + 0 > m + 0) ok = "NO"
      else if (r != "-" && !known) ok = "?"
      else if (r != "-" && ratio < r) ok = "NO"
      else ok = "yes"
      printf "%s %s\n", known ? sprintf("%.1fx", ratio) : "-", ok }')
    printf '%-42s %-10s %10s %10s %7s  %-20s %s\n' "$measure" "$(label_of "$s")" "$a" "$b" "$ratio" "$target" "$ok"
  done
}
{
  echo
  echo "Mailman 3 engine (A) against Postorius (B), one Mailman 3 core, median of $rounds rounds,$([[ -n "$mm3_plugin" ]] && echo " plugin on" || echo " no plugin")"
  echo "A÷B: A's speed over B's (for the CPU row B's CPU over A's): above 1, A is faster"
  printf '%-42s %-10s %10s %10s %7s  %-20s %s\n' measure build A B "A÷B" target met
  row "overview, 50 lists (s)" overview overview time "A >= 3x B" 3 -
  row "overview at $clients clients (requests/s)" load load rate - - -
  row "  answers other than 200 (all rounds)" load_bad load_bad count "A: none" - 0
  row "all lists, 1,000 (s; B: 5 pages of 200)" all all time "A < 0.5 s, >= 3x B" 3 0.5
  row "all lists (s; B: its first page, 10)" all all_first time - - -
  row "300-member page (s; B: first page, 25)" members300 members300 time "A >= 2x B" 2 -
  row "10,000-member page (s; B: first page, 25)" members10k members10k time "A < 1 s" - 1
  row "10,000: edit -> confirmation (s)" confirm10k - time "A < 1 s" - 1
  row "300 additions, mm-members (s)" add_cmd - time "A < 3 s" - 3
  row "300 removals, mm-members (s)" remove_cmd - time "A < 1 s" - 1
  row "300 additions, site confirm + apply (s)" add_site - time "A < 3 s" - 3
  row "300 removals, site confirm + apply (s)" remove_site - time "A < 1 s" - 1
  row "Mailman CPU per 100 overviews (s)" cpu cpu time "A below B" 1.0001 -
  for why in "$res"/*.why; do
    [[ -e "$why" ]] || continue
    name=${why##*/}
    name=${name%.why}
    key=${name%.*}
    s=${name##*.}
    how=""
    if [[ -s "$res/$name.fail" ]]; then
      how=" in $(wc -l <"$res/$name.fail") of $rounds rounds"
      [[ ! -s "$res/$name" ]] || how="$how (the others' median $(median "$res/$name") s)"
    fi
    echo "failed: $key on $(label_of "$s")$how; the last: $(cat "$why")"
  done
  echo
  echo "load at end: $(uptime)"
  echo "whole run: $(($(date +%s) - t_begin)) s"
}

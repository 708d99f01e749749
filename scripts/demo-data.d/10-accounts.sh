#!/usr/bin/env bash
# Demo accounts in the local directory, with fresh random passwords written to
# "$MAILWEB_DATA/demo-accounts.txt" (readable by the owner only), which
# scripts/demo prints at every start. Other demo data relies on these names,
# uids and addresses.
set -euo pipefail
: "${MAILWEB_DATA:?MAILWEB_DATA must name the data directory}"

random_password() {
  head -c 12 /dev/urandom | base64 | tr -d '+/=\n'
}

# Re-creates an account, so that a first start that stopped half-way can run
# again. The password goes on standard input only.
add_account() {
  local password=$1
  shift
  mailweb-admin user-del "$1" >/dev/null 2>&1 || true
  printf '%s' "$password" | mailweb-admin user-add "$@" >/dev/null
}

taro_password=$(random_password)
hanako_password=$(random_password)
add_account "$taro_password" taro 1001 taro@example.ac.jp t-yamada@example.ac.jp
add_account "$hanako_password" hanako 1002 hanako@example.ac.jp

accounts_file="$MAILWEB_DATA/demo-accounts.txt"
(
  umask 077
  cat >"$accounts_file" <<TEXT
デモ用アカウント (demo accounts)
  アカウント名 taro    パスワード ${taro_password}    (uid 1001, taro@example.ac.jp, t-yamada@example.ac.jp)
  アカウント名 hanako  パスワード ${hanako_password}    (uid 1002, hanako@example.ac.jp)
パスワードの変更 (change a password):
  MAILWEB_DATA="${MAILWEB_DATA}" build/backend/mailweb-admin user-passwd taro
TEXT
)
chmod 600 "$accounts_file"

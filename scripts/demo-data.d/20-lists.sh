#!/usr/bin/env bash
# Demo mailing lists in the local list backend, owned by the demo accounts of
# 10-accounts.sh (taro: uid 1001, taro@example.ac.jp and t-yamada@example.ac.jp;
# hanako: uid 1002, hanako@example.ac.jp). Made through the same commands the
# server runs, so they look exactly like lists made on the site.
set -euo pipefail
: "${MAILWEB_DATA:?MAILWEB_DATA must name the data directory}"

# Re-creates a list, so that a first start that stopped half-way can run again.
#   make_list NAME CREATED_BY DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO
make_list() {
  local name=$1 created_by=$2 display=$3 description=$4 owners=$5 posters=$6 size=$7 post_from=$8 reply_to=$9
  mm-delete --archives "$name" >/dev/null 2>&1 || true
  mm-create "$name" "$owners" "$created_by"
  mm-config "$name" "$display" "$description" "$owners" "$posters" "$size" "$post_from" "$reply_to"
}

# Members on standard input: one "address<TAB>name" a line.
add_members() {
  sed 's/^/+/' | mm-members "$1"
}

make_list yamada-lab 1001 "山田研究室" "山田研究室のメンバー連絡用" \
  taro@example.ac.jp "" 20 members list
add_members yamada-lab <<'MEMBERS'
taro@example.ac.jp	山田 太郎
hanako@example.ac.jp	佐藤 花子
suzuki.ichiro@example.ac.jp	鈴木 一郎
tanaka@example.ac.jp	田中 美咲
MEMBERS

make_list seminar-2024 1001 "情報科学ゼミ 2024" "2024年度ゼミの日程・資料の連絡" \
  t-yamada@example.ac.jp,hanako@example.ac.jp t-yamada@example.ac.jp 10 posters none
add_members seminar-2024 <<'MEMBERS'
hanako@example.ac.jp	佐藤 花子
kobayashi@example.ac.jp	小林 健
watanabe@example.ac.jp	渡辺 葵
MEMBERS

make_list tennis-club 1002 "テニス部" "テニス部の練習予定と連絡" \
  hanako@example.ac.jp "" 15 any none
add_members tennis-club <<'MEMBERS'
hanako@example.ac.jp	佐藤 花子
ito@example.ac.jp	伊藤 翔
yoshida@example.ac.jp	吉田 さくら
MEMBERS

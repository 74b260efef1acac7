#!/usr/bin/env bash
# The transaction on installs as users have them, through the real
# Update.exe, cmd.exe and XCOPY under Wine: a data folder that is a link to
# another file system, a configuration an editor holds open, a read-only
# main program and configuration with old times, and a configuration that
# the update ships hidden, which Windows' XCOPY leaves out. The interpreter
# is fake_cmd, which runs the real one and then fails when the case asks.
#   install_kinds.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run install_kinds
passed=0
failed=0
shm=""  # this run's folder on another file system, made by the first case that needs it
trap 'rm -rf "$run"; [ -n "$shm" ] && rm -rf "$shm"; stop_own_display' EXIT

new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  holders=()
  make_case_tree
  cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
  cmd_exit=""
  exclude=""
  age "$dir/app"
}
# Times of long ago on the install's files, so that any rewrite shows.
age() { find "$1" -path "$dir/app/Updata" -prune -o -type f -exec touch -d '2020-02-03 04:05:06' {} +; }

# Names with their kind and link target; for files whether Windows shows
# them read-only (no write bit), their whole-second mtime and their bytes:
# what a user sees of a folder.
read_only_column() { sed -E '/^[^ ]*w/ { s/^[^ ]+/writable/; b }; s/^[^ ]+/read-only/'; }
file_state() { stat -c '%A %Y' "$1" | read_only_column; }
tree_print() {
  (cd "$1" && find . \( -path ./Updata -o -name launched.txt \) -prune -o -printf '%p %y %l\n' | LC_ALL=C sort
   find . \( -path ./Updata -o -name launched.txt \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r stat -c '%A %Y %n' | read_only_column
   find . \( -path ./Updata -o -name launched.txt \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r md5sum)
}
update_print() { (cd "$dir/app/Updata" 2>/dev/null && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum); }
# The last run's lines of the log.
log_text() {
  iconv -f GBK -t UTF-8 < "$dir/tools/update.log" 2>/dev/null | tr -d '\r' |
    awk '/^开始=/ { run = "" } { run = run $0 "\n" } END { printf "%s", run }'
}
log_line() { log_text | grep -- "$1" | tail -1; }
show_log() { log_text | sed 's/^/# log: /'; }

# One run of the helper, to its end, with the error box answered; $box
# says whether it came.
run_helper() {
  settings "安装目录=$win\\app" "是否运行主程序=否" "日志文件=$win\\tools\\update.log"
  rm -f "$run/$name.ui"
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  local answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  ( cd "$dir" && exec timeout 120 wine "$build/run_env.exe" "TEST_INTERPRETER=$win\\fake_cmd.exe" \
      "FAKE_CMD_REAL=$E2E_REAL_CMD" "FAKE_CMD_EXIT=$cmd_exit" "FAKE_CMD_EXCLUDE=$exclude" \
      -- "$win\\tools\\Update.exe" >/dev/null 2>&1 )
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
}
failing_run() { cmd_exit=5; run_helper; cmd_exit=""; }

remember() {
  install_before=$(tree_print "$dir/app")
  update_before=$(update_print)
  cp "$dir/app/Config.ini" "$run/$name.config"
  rm -rf "$run/$name.update"
  cp -a "$dir/app/Updata" "$run/$name.update"
  copy="$run/$name.update"
}
no_transaction() { [ ! -e "$dir/app/~UpdateHelper.transaction" ]; }
ended() { [ "$(log_line '^结果=')" = "$1" ]; }
ended_failed() { log_line '^结果=' | grep -q '^结果=失败:'; }
as_before() {
  check "$1: it failed" ended_failed
  check "$1: every name, byte, mode and time of the install as before" [ "$(tree_print "$dir/app")" = "$install_before" ]
  diff <(echo "$install_before") <(tree_print "$dir/app") | grep '^[<>]' | head -5 | sed 's/^/# install: /'
  check "$1: the config as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
  check "$1: the update folder whole" [ "$(update_print)" = "$update_before" ]
  check "$1: nothing of the transaction left" no_transaction
}
succeeded() {
  check "$1: it succeeded" ended "结果=成功"
  check "$1: every file of the update in place" applied
  check "$1: the update folder removed" [ ! -e "$dir/app/Updata" ]
  check "$1: nothing of the transaction left" no_transaction
  ended "结果=成功" || show_log
}

# app\data is a link, made on the Linux side, to a folder on another file
# system, with a file the update replaces, one it adds and one it leaves.
# False (with a skip line) when there is no other file system.
linked_data_case() {
  new_case "$1"
  if [ -z "$shm" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then shm=$(mktemp -d /dev/shm/install_kinds.XXXXXX); fi
  if [ -z "$shm" ] || [ "$(stat -f -c %T "$shm")" = "$(stat -f -c %T "$run")" ]; then
    echo "# skip - $name: no other file system (/dev/shm missing, or the scratch folder's type)"
    return 1
  fi
  target="$shm/$name"
  mkdir "$target"
  mv "$dir/app/data/big.dat" "$target/"
  rmdir "$dir/app/data"
  printf 'kept by the user' > "$target/kept.txt"
  printf 'old replaced' > "$target/replaced.txt"
  printf 'new replaced, longer' > "$dir/app/Updata/data/replaced.txt"
  printf 'added' > "$dir/app/Updata/data/added.txt"
  ln -s "$target" "$dir/app/data"
  age "$target"
}
still_linked() { [ -L "$dir/app/data" ] && [ "$(readlink "$dir/app/data")" = "$target" ]; }

case_linked_data() {
  linked_data_case linked_data || return 0
  remember
  run_helper
  succeeded "through the link"
  check "the link still a link to its folder" still_linked
  check "the linked folder's own file kept" [ "$(cat "$target/kept.txt")" = "kept by the user" ]
  check "the linked folder holds only its files and the update's" \
    [ "$(cd "$target" && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./added.txt ./big.dat ./kept.txt ./replaced.txt ./数据 ./数据/说明.txt " ]
}

case_linked_data_failed_copy() {
  linked_data_case linked_data_failed_copy || return 0
  remember
  local target_before
  target_before=$(tree_print "$target")
  failing_run
  check "the error box" [ "$box" = yes ]
  as_before "after the failed copy"
  check "the link still a link to its folder" still_linked
  check "the linked folder's files as they were" [ "$(tree_print "$target")" = "$target_before" ]
  ended_failed || show_log
  run_helper
  succeeded "the next run"
}

# An editor has the configuration open, sharing reading and writing but
# not deletion, for the whole case.
case_held_config() {
  new_case held_config
  hold app/Config.ini 600000 rw
  remember
  failing_run
  check "the error box" [ "$box" = yes ]
  as_before "after the failed copy"
  ended_failed || show_log
  run_helper
  succeeded "the next run, the editor still holding it"
  check "the next run says the entry could not be written" \
    [ "$(log_line '^版本号=')" = "版本号=无法写入 $win\\app\\Config.ini" ]
  check "the config still as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
  for holder in "${holders[@]}"; do kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; done
}

# The main program (which the update replaces) and the configuration are
# read-only, with times of long ago.
case_read_only() {
  new_case read_only
  chmod a-w "$dir/app/Update.exe" "$dir/app/Config.ini"
  touch -d '2019-05-06 07:08:09' "$dir/app/Update.exe" "$dir/app/Config.ini"
  local main_before config_before
  main_before=$(file_state "$dir/app/Update.exe")
  config_before=$(file_state "$dir/app/Config.ini")
  remember
  failing_run
  as_before "after the failed copy"
  check "the main program still read-only, its time as before" \
    [ "$(file_state "$dir/app/Update.exe")" = "$main_before" ]
  check "the config still read-only, its time as before" \
    [ "$(file_state "$dir/app/Config.ini")" = "$config_before" ]
  ended_failed || show_log
  run_helper
  succeeded "the next run"
}

nothing_missing() { ! log_text | grep -q '^未到达='; }
user_config_whole() {
  same "$run/$name.config" "$dir/app/Config.ini" ||
    cmp -s <(cat "$run/$name.config"; gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n') "$dir/app/Config.ini"
}

# The update ships Config.ini hidden, and the copy leaves it out as
# Windows' XCOPY without /H does: the real XCOPY is told to exclude it, so
# that it never writes that name, whatever stands there.
case_hidden_shipped_config() {
  new_case hidden_shipped_config
  { printf '[main]\r\nname=shipped\r\n'; gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n'; } \
    > "$dir/app/Updata/Config.ini"
  printf '[main]\r\nname=demo\r\ncolour=blue\r\n' > "$dir/app/Config.ini"
  wine cmd /c attrib +h "$win\\app\\Updata\\Config.ini" >/dev/null 2>&1
  check "the update's Config.ini hidden, as Wine sees it" \
    sh -c "wine cmd /c attrib '$win\\app\\Updata\\Config.ini' 2>/dev/null | cut -c1-11 | grep -q H"
  printf '\\Updata\\Config.ini\r\n' > "$dir/exclude.txt"
  exclude="$win\\exclude.txt"
  remember
  run_helper
  check "it succeeded" ended "结果=成功"
  check "the copy was not expected to bring the hidden file" nothing_missing
  check "the update's Config.ini never arrived" sh -c "! grep -q shipped '$dir/app/Config.ini'"
  check "the user's config whole: its bytes, at most the version entry added" user_config_whole
  rm -f "$copy/Config.ini"
  check "the other files of the update in place" applied
  check "nothing of the transaction left" no_transaction
  log_text | grep -e '^版本号=' -e '^结果=' | sed 's/^/# log: /'
  iconv -f GBK -t UTF-8 < "$dir/app/Config.ini" | tr -d '\r' | sed 's/^/# config: /'
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(linked_data linked_data_failed_copy held_config read_only hidden_shipped_config)
for c in "${cases[@]}"; do "case_$c"; done
echo "install kinds e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

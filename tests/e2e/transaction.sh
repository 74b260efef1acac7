#!/usr/bin/env bash
# The update as one transaction, through the real Update.exe, cmd.exe and
# XCOPY under Wine: a copy that wrote everything and then failed, a close
# confirmed after the copy wrote its files, a kill during the copy (then a
# run whose copy fails), a kill during a self-update's copy, a close during
# the removal, two helpers for one install through two spellings of it. The
# interpreter is fake_cmd in the case's folder, which runs
# the real one and then fails or holds on as the case asks.
#   transaction.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run transaction
passed=0
failed=0

new_case() { transaction_case "$1"; run_main=否; }
removing() { log_line '^删除=' | grep -q .; }
close_helper() {
  timeout 150 wine "$build/ui_tool.exe" close-confirm "$win\\" 2>/dev/null | tr -d '\r' > "$run/$name.close"
  end_helper
}

case_write_error() {  # XCOPY writes every file, then reports a disk write error
  new_case write_error
  remember
  cmd_exit=5
  start_helper
  end_helper
  check "the error box" [ "$box" = yes ]
  as_before "after the failed copy"
  check "the log says it failed" sh -c "[ -n \"\$(iconv -f GBK -t UTF-8 < '$dir/tools/update.log' | grep '^结果=失败')\" ]"
}

case_close_after_copy() {
  new_case close_after_copy
  remember
  cmd_sleep=forever
  start_helper
  wait_for copied
  close_helper
  as_before "after the close"
  check "the log ends cancelled" [ "$(log_line '^结果=')" = "结果=已取消" ]
}

case_kill_then_failing_run() {
  new_case kill_then_failing_run
  remember
  cmd_sleep=forever
  start_helper
  wait_for copied
  kill_helper
  check "the main program's file is there after the kill" [ -s "$dir/app/Update.exe" ]
  cmd_sleep=0
  cmd_exit=5
  start_helper
  end_helper
  check "the second run's box" [ "$box" = yes ]
  as_before "after the kill and a failed run"
  check "the second run put the first one back" [ "$(log_line '^恢复=')" = "恢复=回滚" ]
  [ "$(log_line '^恢复=')" = "恢复=回滚" ] || iconv -f GBK -t UTF-8 < "$dir/tools/update.log" | tr -d '\r' | sed 's/^/# log: /' 
}

case_kill_during_self_update() {
  new_case kill_during_self_update
  helper_dir=app/updater
  mkdir -p "$dir/app/updater" "$dir/app/Updata/updater"
  mv "$dir/tools/Update.exe" "$dir/app/updater/Update.exe"
  { cat "$build/Update.exe"; printf 'new helper'; } > "$dir/app/Updata/updater/Update.exe"
  cmd_sleep=forever
  cmd_sleep_if=XCOPY
  start_helper
  wait_for copied
  kill_helper
  check "a helper at its name after the kill" sh -c "[ \"\$(head -c 2 '$dir/app/updater/Update.exe')\" = MZ ]"
  cmd_sleep=0
  start_helper
  end_helper
  check "the next run applies the update" [ "$box" = no ]
  check "the new helper is in place" [ "$(tail -c 10 "$dir/app/updater/Update.exe")" = "new helper" ]
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
}

not_launched() {  # the main program records its start at once: give it 3 s
  sleep 3
  [ ! -e "$dir/app/launched.txt" ]
}

case_close_during_removal() {
  new_case close_during_removal
  cmd_sleep=forever
  cmd_sleep_if=RMDIR
  run_main=真
  start_helper
  wait_for removing
  sleep 1
  close_helper
  check "nothing starts after the close: no main program" not_launched
  check "and no error box" [ "$box" = no ]
  check "the close is logged as after the commit" [ "$(log_line '^结果=')" = "结果=已取消:已提交" ]
  check "its only result, and no start logged" \
    [ "$(iconv -f GBK -t UTF-8 < "$dir/tools/update.log" | grep -c '^结果=\|^启动=')" = 1 ]
  [ "$(log_line '^结果=')" = "结果=已取消:已提交" ] || { iconv -f GBK -t UTF-8 < "$dir/$helper_dir/update.log" |
    tr -d '\r' | sed 's/^/# log: /'; sed 's/^/# close: /' "$run/$name.close"; } 2>&1
  cmd_sleep=0
  start_helper
  end_helper
  check "the version recorded is the update's" version_written
  check "every file of the update is in place" [ "$(cat "$dir/app/many/a100.txt")" = "added 100" ]
}

case_ships_short_name() {  # the update ships a folder at the transaction folder's short name
  new_case ships_short_name
  mkdir -p "$dir/probe/~UpdateHelper.transaction"
  local short
  short=$(cd "$dir" && wine cmd /c dir /x "$win\\probe" 2>/dev/null | tr -d '\r' |
    awk '$NF == "~UpdateHelper.transaction" && NF >= 5 { print $(NF - 1) }')
  rm -rf "$dir/probe"
  if [ -z "$short" ] || [ "$short" = "~UpdateHelper.transaction" ]; then
    echo "# $name: skip: no short name here"
    return
  fi
  mkdir -p "$dir/app/Updata/$short"
  printf 'into the short name' > "$dir/app/Updata/$short/x.txt"
  remember
  start_helper
  end_helper
  [ "$(log_line '^结果=')" = "结果=失败:升级文件夹含~UpdateHelper.transaction" ] || log_line '^结果=' | sed "s/^/# $short: /"
  check "refused, as the update would land in the transaction's folder" \
    [ "$(log_line '^结果=')" = "结果=失败:升级文件夹含~UpdateHelper.transaction" ]
  as_before "after the refusal"
}

case_own_case() {  # a replaced file that the install spells otherwise than the update, through a failed copy
  new_case own_case
  mv "$dir/app/many/n7.txt" "$dir/app/many/N7.TXT"
  remember
  cmd_exit=5
  start_helper
  end_helper
  as_before "after the failed copy"
  check "the install's own spelling is back" sh -c "ls '$dir/app/many' | grep -qx N7.TXT"
}

case_planted_record() {  # records that name files outside the install: never acted on
  local record
  for record in v1 v2; do
    new_case "planted_record_$record"
    mkdir -p "$dir/outside" "$dir/app/~UpdateHelper.transaction/files"
    printf 'victim' > "$dir/outside/victim.ini"
    printf 'victim program' > "$dir/outside/victim.exe"
    printf 'attacker' > "$dir/app/~UpdateHelper.transaction/config"
    printf 'attacker' > "$dir/app/~UpdateHelper.transaction/main"
    printf 'attacker' > "$dir/app/~UpdateHelper.transaction/files/x.txt"
    if [ $record = v1 ]; then
      printf 'UpdateHelper transaction 1\r\ninstall %s\r\nconfig %s\r\nmain %s\r\nhelper %s\r\nconfig-was saved\r\nmain-copied 1\r\nhelper-moves 0\r\nend \r\n' \
        "$win\\app" "$win\\outside\\victim.ini" "$win\\outside\\victim.exe" "$win\\tools\\Update.exe"
    else
      printf 'UpdateHelper transaction 2\r\nconfig ..\\outside\\victim.ini\r\nmain Update.exe\r\nconfig-was saved\r\nmain-copied 0\r\nhelper-moves 0\r\nreplaced u:..\\outside\\x.txt\r\nend \r\n'
    fi > "$dir/app/~UpdateHelper.transaction/record"
    remember
    start_helper
    end_helper
    check "refused" [ "$(log_line '^拒绝=')" = "拒绝=上次的升级无法恢复" ]
    check "nothing outside the install changed" sh -c "[ \"\$(cat '$dir/outside/victim.ini')\" = victim ] &&
      [ \"\$(cat '$dir/outside/victim.exe')\" = 'victim program' ] && [ ! -e '$dir/outside/x.txt' ]"
    check "the install as it was" [ "$(install_print)" = "$install_before" ]
  done
}

# A second helper with settings of its own in tools2\ names the install by
# another spelling ($1, as Windows sees it) and starts with the first: one
# of them applies the update, the other ends at once and writes nothing.
two_helpers() {  # two_helpers SPELLING
  mkdir -p "$dir/tools2"
  cp "$dir/tools/Update.exe" "$dir/tools2/Update.exe"
  helper_dir=tools2 settings "安装目录=$1" "是否运行主程序=否" "日志文件=$win\\tools2\\update.log"
  copy="$run/$name.copy"
  cp -a "$dir/app/Updata/." "$copy"
  cmd_sleep=3000  # the one that applies it is still copying when the other ends
  cmd_sleep_if=XCOPY
  start_helper
  local first=$running first_answerer=$answerer
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui2" 2>/dev/null &
  local second_answerer=$!
  ( cd "$dir" && exec timeout 120 wine "$build/run_env.exe" "TEST_INTERPRETER=$win\\fake_cmd.exe" \
      "FAKE_CMD_REAL=$E2E_REAL_CMD" "FAKE_CMD_SLEEP_MS=$cmd_sleep" \
      "FAKE_CMD_SLEEP_IF=$cmd_sleep_if" -- "$win\\tools2\\Update.exe" >/dev/null 2>&1 ) &
  local second=$!
  local ended=none other_running=no
  for _ in $(seq 1200); do
    if ! kill -0 "$first" 2>/dev/null; then
      ended=first
      kill -0 "$second" 2>/dev/null && other_running=yes
      break
    fi
    if ! kill -0 "$second" 2>/dev/null; then
      ended=second
      kill -0 "$first" 2>/dev/null && other_running=yes
      break
    fi
    sleep 0.1
  done
  wait "$first" "$second" 2>/dev/null
  kill "$first_answerer" "$second_answerer" 2>/dev/null
  wait "$first_answerer" "$second_answerer" 2>/dev/null
  local logs=() log
  for log in "$dir/tools/update.log" "$dir/tools2/update.log"; do [ -s "$log" ] && logs+=("$log"); done
  echo "# $name: the $ended ended first; logs: ${logs[*]##*/$name/}"
  check "one helper ended while the other still ran" [ "$other_running" = yes ]
  check "only one wrote its log" [ ${#logs[@]} = 1 ]
  check "its run succeeded" [ "$(iconv -f GBK -t UTF-8 < "${logs[0]}" | tr -d '\r' | tail -1)" = 结果=成功 ]
  check "no error box" sh -c "! grep -q '^ok - box answered' '$run/$name.ui' '$run/$name.ui2'"
  check "every file of the update is in the install" applied
  check "the version recorded is the update's" version_written
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "nothing of the transaction left" [ ! -e "$dir/app/~UpdateHelper.transaction" ]
}

case_two_helpers_link() {  # the second through a folder link to the install
  new_case two_helpers_link
  ln -s app "$dir/alias"
  two_helpers "$win\\alias"
}

case_two_helpers_drive() {  # the second through another drive letter for the install's folder
  new_case two_helpers_drive
  local letter=$WINEPREFIX/dosdevices/e:
  if [ -e "$letter" ] || [ -L "$letter" ]; then
    echo "# $name: skip: the prefix has an E: already"
    return
  fi
  # Wine names every file below a drive's folder by that drive, so the
  # letter covers the install alone: the logs stay the D: files they are.
  mkdir "$dir/volume"
  mv "$dir/app" "$dir/volume/app"
  ln -s volume/app "$dir/app"
  ln -s "$dir/volume" "$letter"
  trap 'rm -f "$WINEPREFIX/dosdevices/e:"; rm -rf "$run"; stop_own_display' EXIT
  two_helpers "E:\\app"
  rm -f "$letter"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(write_error close_after_copy kill_then_failing_run kill_during_self_update
  close_during_removal ships_short_name own_case planted_record two_helpers_link two_helpers_drive)
for c in "${cases[@]}"; do "case_$c"; done
echo "transaction e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

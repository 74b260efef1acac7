#!/usr/bin/env bash
# An update that ships a new copy of the helper itself, through the real
# Update.exe under Wine: the running helper lives in app/updater/, and the
# update carries app/Updata/updater/Update.exe (the same program with other
# bytes at its end).
#   self_update.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run self
passed=0
failed=0

new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  helper="$dir/app/updater/Update.exe"
  mkdir -p "$dir/app/updater" "$dir/app/Updata/updater"
  cp "$build/Update.exe" "$helper"
  cp "$helper" "$run/$name.old-helper"
  { cat "$build/Update.exe"; printf 'the new helper'; } > "$dir/app/Updata/updater/Update.exe"
  cp "$dir/app/Updata/updater/Update.exe" "$run/$name.new-helper"
  { cat "$build/record_main.exe"; printf 'version 1'; } > "$dir/app/Update.exe"
  { cat "$build/record_main.exe"; printf 'version 2'; } > "$dir/app/Updata/Update.exe"
  { gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n'; } > "$dir/app/Updata/UpList.ini"
  { gbk "[目录]"; printf '\r\n'; gbk "安装目录=$win\\app"; printf '\r\n'
    gbk "日志文件=$win\\log.txt"; printf '\r\n'; } > "$dir/app/updater/Update.ini"
  holder=""
}

# Runs the helper from app/updater with the box answerer beside it; the
# interpreter is cmd.exe, or the test's one, which copies nothing.
run_helper() {  # run_helper [INTERPRETER]
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  local answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  if [ -n "${1:-}" ]; then
    ( cd "$dir" && timeout 90 wine "$build/run_env.exe" "TEST_INTERPRETER=$1" -- "$win\\app\\updater\\Update.exe" \
        >/dev/null 2>&1 )
  else
    ( cd "$dir" && timeout 90 wine "$win\\app\\updater\\Update.exe" >/dev/null 2>&1 )
  fi
  status=$?
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
}
launched() {
  for _ in $(seq 300); do [ -s "$dir/app/launched.txt" ] && return 0; sleep 0.1; done
  return 1
}
last_log_line() { iconv -f GBK -t UTF-8 < "$dir/log.txt" 2>/dev/null | tr -d '\r' | tail -1; }
logged() { iconv -f GBK -t UTF-8 < "$dir/log.txt" 2>/dev/null | tr -d '\r' | grep -q "$1"; }

case_moved_aside() {
  new_case moved_aside
  run_helper
  check "exit code 0" [ "$status" = 0 ]
  check "no box" [ "$box" = no ]
  check "the helper's file has the new bytes" same "$run/$name.new-helper" "$helper"
  check "the old helper was moved aside" same "$run/$name.old-helper" "$helper.old"
  check "the rest is applied" [ "$(tail -c 9 "$dir/app/Update.exe")" = "version 2" ]
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "the main program was started" launched
  check "the log says so" logged '^本程序=移开 '
  check "and ends in success" [ "$(last_log_line)" = "结果=成功" ]
  # The next start: the new helper, with no update left, removes the .old.
  run_helper
  check "the next start removes the old helper" [ ! -e "$helper.old" ]
}

case_move_refused() {
  new_case move_refused
  # Held without delete sharing, the running helper's file cannot be renamed.
  wine "$build/hold_file.exe" "$win\\app\\updater\\Update.exe" 60000 rw >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 300); do [ -e "$helper.held" ] && break; sleep 0.1; done
  run_helper
  kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
  rm -f "$helper.held"
  check "exit code 0" [ "$status" = 0 ]
  check "no box" [ "$box" = no ]
  check "the helper's file is untouched" same "$run/$name.old-helper" "$helper"
  check "the new helper is kept beside it" same "$run/$name.new-helper" "$helper.new"
  check "the rest is applied" [ "$(tail -c 9 "$dir/app/Update.exe")" = "version 2" ]
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "the main program was started" launched
  check "the log says so" logged '^本程序=新版保存为 '
}

case_update_failed() {
  new_case update_failed
  cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
  run_helper "$win\\fake_cmd.exe"
  check "exit code 0" [ "$status" = 0 ]
  check "the box" [ "$box" = yes ]
  check "the running helper's file is back, byte for byte" same "$run/$name.old-helper" "$helper"
  check "no .old is left" [ ! -e "$helper.old" ]
  check "the update folder is kept" same "$run/$name.new-helper" "$dir/app/Updata/updater/Update.exe"
  check "the log ends in failure" sh -c "iconv -f GBK -t UTF-8 < '$dir/log.txt' | tr -d '\r' | tail -1 | grep -q '^结果=失败:'"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(moved_aside move_refused update_failed)
for c in "${cases[@]}"; do "case_$c"; done
echo "self update e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

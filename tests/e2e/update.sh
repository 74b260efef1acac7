#!/usr/bin/env bash
# End-to-end runs of the real Update.exe under Wine, with the real cmd.exe,
# XCOPY and RMDIR unless a scenario needs a slow interpreter.
#   update.sh <cross build dir> [scenario ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
begin_e2e_run update
passed=0
failed=0

check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    echo "ok - $scenario: $what"
    passed=$((passed + 1))
  else
    echo "not ok - $scenario: $what"
    failed=$((failed + 1))
  fi
}

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# settings FILE KEY=VALUE ...: the helper's settings file, in code page 936.
settings() {
  local file=$1
  shift
  { gbk "[目录]"; printf '\r\n'
    for entry in "$@"; do gbk "$entry"; printf '\r\n'; done
  } > "$file"
}

# A fresh case: $dir and $win (its Windows path), the helper in tools/, the
# installed program in app/ (the test's main program, "version 1"), and an
# update in app/Updata ("version 2").
new_case() {
  scenario=$1
  interpreter=""
  dir="$run/$scenario"
  win="$runw\\$scenario"
  mkdir -p "$dir/tools" "$dir/app/data" "$dir/app/Updata/data/数据" "$dir/app/Updata/empty"
  cp "$build/Update.exe" "$dir/tools/Update.exe"
  { cat "$build/record_main.exe"; printf 'version 1'; } > "$dir/app/Update.exe"
  { cat "$build/record_main.exe"; printf 'version 2'; } > "$dir/app/Updata/Update.exe"
  printf '[main]\r\nname=demo\r\n' > "$dir/app/Config.ini"
  printf 'old' > "$dir/app/data/ro.txt"
  chmod a-w "$dir/app/data/ro.txt"
  printf 'new read-only target' > "$dir/app/Updata/data/ro.txt"
  printf 'new data' > "$dir/app/Updata/data/数据/说明.txt"
  head -c 300000 /dev/urandom > "$dir/app/Updata/data/big.dat"
  { gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n'; } > "$dir/app/Updata/UpList.ini"
  settings "$dir/tools/Update.ini" "安装目录=$win\\app"
  wine cmd /c "attrib +r $win\\app\\data\\ro.txt" >/dev/null 2>&1
}

helper() {  # runs the helper and waits for it; $status is its exit code
  if [ -n "${interpreter:-}" ]; then
    ( cd "$dir" && timeout 90 wine "$build/run_env.exe" "TEST_INTERPRETER=$interpreter" \
        "FAKE_CMD_LOG=$win\\cmd.log" "FAKE_CMD_SLEEP_MS=$interpreter_ms" -- \
        "$win\\tools\\Update.exe" >/dev/null 2>&1 )
  else
    ( cd "$dir" && timeout 90 wine "$win\\tools\\Update.exe" >/dev/null 2>&1 )
  fi
  status=$?
}

ui() { timeout 150 wine "$build/ui_tool.exe" "$1" "$win" 2>/dev/null | tr -d '\r'; }

launched() {  # waits for the main program's record
  for _ in $(seq 300); do [ -s "$dir/app/launched.txt" ] && return 0; sleep 0.1; done
  return 1
}

same() { cmp -s "$1" "$2"; }
version_entry() { iconv -f GBK -t UTF-8 < "$dir/app/Config.ini" | tr -d '\r' | grep -x "版本号=$1" >/dev/null; }
config_kept_and_versioned() {
  [ "$(iconv -f GBK -t UTF-8 < "$dir/app/Config.ini" | tr -d '\r')" = "$(printf '[main]\nname=demo\n[版本]\n版本号=%s' "$1")" ]
}
cmd_line_is() { grep -qxF "cmdline=\"$win\\app/Update.exe\"" "$dir/app/launched.txt"; }

# Under Wine every process is elevated and GetShellWindow finds no shell:
# the main program is started with the helper's own token, and the log says so.
started_as_helper_without_shell() {
  local log="$dir/app/updater/update.log"
  [ -f "$log" ] || { echo "# no log at $log"; return 1; }
  local way
  way=$(iconv -f GBK -t UTF-8 < "$log" | tr -d '\r' | grep '^启动方式=')
  echo "# $way"
  [ "$way" = "启动方式=本程序的权限:无桌面外壳" ]
}

applied() {  # every file of the saved update copy is in the install directory
  local f
  for f in Update.exe UpList.ini data/ro.txt data/big.dat data/数据/说明.txt; do
    same "$dir/update-copy/$f" "$dir/app/$f" || return 1
  done
  [ -d "$dir/app/empty" ]
}
save_update() { cp -a "$dir/app/Updata" "$dir/update-copy"; }

scenario_full() {
  new_case full
  save_update
  helper
  check "exit code 0" [ "$status" = 0 ]
  check "the update is in the install directory" applied
  check "the read-only file was replaced" same "$dir/app/data/ro.txt" "$dir/update-copy/data/ro.txt"
  check "the version entry is written, the rest of the config kept" config_kept_and_versioned 2.0
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "version 2 was started" launched
  check "with the quoted path alone" cmd_line_is
  check "in a normal window" grep -qx "show=1" "$dir/app/launched.txt"
  check "in the helper's current directory" grep -qxF "cwd=$win" "$dir/app/launched.txt"
  check "which is the new version" sh -c "tail -c 9 '$dir/app/Update.exe' | grep -q 'version 2'"
}

scenario_shipped_config() {
  new_case shipped_config
  printf '[main]\r\nname=shipped\r\n' > "$dir/app/Updata/Config.ini"
  helper
  check "exit code 0" [ "$status" = 0 ]
  check "the shipped config replaces the written entry" \
    [ "$(cat "$dir/app/Config.ini")" = "$(printf '[main]\r\nname=shipped\r\n')" ]
}

scenario_no_launch() {
  new_case no_launch
  settings "$dir/tools/Update.ini" "安装目录=$win\\app" "是否运行主程序=否" "新版本号=1.9"
  rm "$dir/app/Updata/UpList.ini"
  helper
  check "exit code 0" [ "$status" = 0 ]
  check "the settings' version is written without an update list" config_kept_and_versioned 1.9
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  sleep 2
  check "nothing was started" [ ! -e "$dir/app/launched.txt" ]
}

scenario_failed_copy() {
  new_case failed_copy
  save_update
  cp "$dir/app/Config.ini" "$dir/config-before"
  head -c 300000 /dev/zero > "$dir/app/data/big.dat"
  wine "$build/hold_file.exe" "$win\\app\\data\\big.dat" 60000 >/dev/null 2>&1 &
  local holder=$!
  for _ in $(seq 300); do [ -e "$dir/app/data/big.dat.held" ] && break; sleep 0.1; done
  ui error-box > "$run/$scenario.ui" &
  local answer=$!
  helper
  wait "$answer"
  kill "$holder" 2>/dev/null
  check "exit code 0" [ "$status" = 0 ]
  check "the error box was shown with its text" grep -q "^ok - box answered" "$run/$scenario.ui"
  check "the update folder is kept whole" diff -r "$dir/update-copy" "$dir/app/Updata"
  check "the config is put back byte for byte" same "$dir/config-before" "$dir/app/Config.ini"
  check "the previous version is started" launched
}

scenario_wait_for_release() {
  new_case wait_for_release
  save_update
  wine "$build/hold_file.exe" "$win\\app\\Update.exe" 4000 >/dev/null 2>&1 &
  for _ in $(seq 300); do [ -e "$dir/app/Update.exe.held" ] && break; sleep 0.1; done
  local start=$SECONDS
  helper
  check "exit code 0" [ "$status" = 0 ]
  check "it waited for the main program to let go" [ $((SECONDS - start)) -ge 3 ]
  check "then the update is in place" applied
  check "and the update folder is removed" [ ! -e "$dir/app/Updata" ]
}

slow_interpreter() {  # the system's cmd.exe for this case: the test's interpreter, slow
  interpreter="$win\\fake_cmd.exe"
  interpreter_ms=$1
  # Once per case: a second helper of the case may be starting this copy,
  # and a program rewritten while Wine loads it crashes.
  [ -f "$dir/fake_cmd.exe" ] || cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
}

scenario_close_during_copy() {
  new_case close_during_copy
  (slow_interpreter 10000; helper; echo "$status" > "$dir/status") &
  local first=$!
  # Close only once the copy runs (a loaded machine may take a while).
  for _ in $(seq 300); do [ -s "$dir/cmd.log" ] && break; sleep 0.1; done
  ui close-confirm > "$run/$scenario.ui"
  wait "$first"
  check "the confirmation was answered" grep -q "^ok - box answered" "$run/$scenario.ui"
  check "exit code 0" [ "$(cat "$dir/status")" = 0 ]
  sleep 11
  check "the copy had started" grep -q "XCOPY" "$dir/cmd.log"
  check "no removal followed" sh -c "! grep -q RMDIR '$dir/cmd.log'"
  check "the update folder is still there" [ -e "$dir/app/Updata/Update.exe" ]
  check "nothing was started" [ ! -e "$dir/app/launched.txt" ]
}

scenario_second_helper() {
  new_case second_helper
  (slow_interpreter 5000; helper; echo "$status" > "$dir/status") &
  local first=$!
  ui wait-window >/dev/null
  local start=$SECONDS
  (slow_interpreter 5000; helper; echo "$status" > "$dir/status2")
  check "the second helper ends at once with 0" [ "$(cat "$dir/status2")" = 0 ]
  check "without waiting for the first" [ $((SECONDS - start)) -le 15 ]
  ui error-box >/dev/null  # the test's interpreter copies nothing
  wait "$first"
  check "the first ends with 0" [ "$(cat "$dir/status")" = 0 ]
  # Nothing arrives from the test's interpreter: one helper's three tries.
  check "only one helper copied" [ "$(grep -c XCOPY "$dir/cmd.log")" = 3 ]
}

# No install directory: the box, exit 0, nothing written, copied or started.
scenario_not_configured() {
  local variant
  for variant in missing_file missing_key marker; do
    new_case "not_configured_$variant"
    case $variant in
      missing_file) rm "$dir/tools/Update.ini" ;;
      missing_key) settings "$dir/tools/Update.ini" "升级文件夹=$win\\app\\Updata" ;;
      marker) settings "$dir/tools/Update.ini" "安装目录=错误" ;;
    esac
    chmod a+w "$dir/app/data/ro.txt"
    local before
    before=$(cd "$dir" && find . -printf '%p %s %T@\n' | sort)
    ui error-box > "$run/$scenario.ui" &
    local answer=$!
    helper
    wait "$answer"
    check "exit code 0" [ "$status" = 0 ]
    check "the error box was shown with its text" grep -q "^ok - box answered" "$run/$scenario.ui"
    check "nothing was touched" [ "$(cd "$dir" && find . -printf '%p %s %T@\n' | sort)" = "$before" ]
  done
}

scenario_other_directory() {
  new_case other_directory
  save_update
  settings "$dir/tools/Update.ini" "安装目录=$win\\app" "是否运行主程序=否"
  ( cd / && WINEPREFIX=$WINEPREFIX timeout 90 wine start /d 'C:\windows' /wait "$win\\tools\\Update.exe" >/dev/null 2>&1 )
  check "the settings next to the exe were used" applied
}

# The worker starts even when the install directory is missing, and refuses
# to copy into nowhere: a refused run keeps even the update list's read-only
# mark (under Wine, a file without write bits).
scenario_missing_install_dir() {
  new_case missing_install_dir
  mkdir -p "$dir/elsewhere"
  mv "$dir/app/Updata" "$dir/elsewhere/Updata"
  settings "$dir/tools/Update.ini" "安装目录=$win\\gone" "升级文件夹=$win\\elsewhere\\Updata"
  wine cmd /c "attrib +r $win\\elsewhere\\Updata\\UpList.ini" >/dev/null 2>&1
  ui error-box > "$run/$scenario.ui" &
  local answer=$!
  helper
  wait "$answer"
  check "exit code 0" [ "$status" = 0 ]
  check "the update list is still read-only" [ "$(stat -c %a "$dir/elsewhere/Updata/UpList.ini")" = 444 ]
  check "the copy was not run and the box says so" grep -q "^ok - box answered" "$run/$scenario.ui"
  check "nothing was created" [ ! -e "$dir/gone" ]
  check "the update is kept" [ -e "$dir/elsewhere/Updata/Update.exe" ]
}

# The README's example settings file, with its D:\App moved to this case,
# and the same settings as UTF-16LE with a byte order mark.
scenario_readme_settings() {
  local encoding
  for encoding in gbk utf16; do
    new_case "readme_settings_$encoding"
    mkdir -p "$dir/app/updater"  # the log's folder, where the README puts the helper
    save_update
    local example
    example=$(sed -n '/^```ini$/,/^```$/p' "$here/../../README.md" | sed '1d;$d' |
      sed "s|D:\\\\App|$(printf '%s' "$win\\app" | sed 's/\\/\\\\/g')|")
    if [ $encoding = gbk ]; then
      printf '%s\n' "$example" | sed 's/$/\r/' | iconv -f UTF-8 -t GBK > "$dir/tools/Update.ini"
    else
      { printf '\xff\xfe'; printf '%s\n' "$example" | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE; } > "$dir/tools/Update.ini"
    fi
    helper
    check "exit code 0" [ "$status" = 0 ]
    check "the update is in place" applied
    check "its version is recorded" config_kept_and_versioned 2.0
    check "the main program was started" launched
    check "the log says how it was started" started_as_helper_without_shell
  done
}

# The three INI files with a byte order mark: read in that encoding, and the
# version written back in it, mark and every other byte kept.
encode() {  # encode ENCODING TEXT (UTF-8 with LF): the file's bytes, CR LF
  local iconv_name mark
  case $1 in
    utf8) iconv_name=UTF-8 mark='\xef\xbb\xbf' ;;
    utf16be) iconv_name=UTF-16BE mark='\xfe\xff' ;;
    utf16le) iconv_name=UTF-16LE mark='\xff\xfe' ;;
  esac
  printf "$mark"
  printf '%s\n' "$2" | sed 's/$/\r/' | iconv -f UTF-8 -t "$iconv_name"
}
scenario_marked_files() {
  local encoding
  for encoding in utf8 utf16be utf16le; do
    new_case "marked_files_$encoding"
    save_update
    encode $encoding "$(printf '[目录]\n安装目录=%s' "$win\\app")" > "$dir/tools/Update.ini"
    encode $encoding "$(printf '[main]\nname=示例')" > "$dir/app/Config.ini"
    encode $encoding "$(printf '[版本]\n版本号=3.1')" > "$dir/app/Updata/UpList.ini"
    helper
    check "exit code 0" [ "$status" = 0 ]
    check "the update is in place" [ "$(tail -c 9 "$dir/app/Update.exe")" = "version 2" ]
    check "the version is written in the file's own encoding, the rest kept" \
      cmp -s <(encode $encoding "$(printf '[main]\nname=示例\n[版本]\n版本号=3.1')") "$dir/app/Config.ini"
  done
}

# The helper is started by a console program whose output is a pipe that
# nobody reads: XCOPY's listing of a few thousand files must not fill it and
# stop the copy.
scenario_undrained_output() {
  new_case undrained_output
  local d
  for d in $(seq 30); do
    mkdir -p "$dir/app/Updata/many/folder_with_a_rather_long_name_$d"
    for f in $(seq 100); do
      printf '%s' "$f" > "$dir/app/Updata/many/folder_with_a_rather_long_name_$d/file_with_a_long_name_$f.txt"
    done
  done
  settings "$dir/tools/Update.ini" "安装目录=$win\\app" "是否运行主程序=否"
  mkfifo "$run/undrained"
  exec 7<>"$run/undrained"
  # Started by a console program, whose console the helper then shares.
  ( cd "$dir" && timeout 240 wine "$build/run_env.exe" "UNDRAINED=1" -- "$win\\tools\\Update.exe" >&7 2>&7 )
  status=$?
  exec 7>&-
  check "exit code 0, no hang" [ "$status" = 0 ]
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "the files arrived" [ -s "$dir/app/many/folder_with_a_rather_long_name_30/file_with_a_long_name_100.txt" ]
}

# COMSPEC names another program, one that would leave a mark: it never runs;
# the system's cmd.exe (the stand-in, running Wine's) applies the update.
scenario_comspec_elsewhere() {
  new_case comspec_elsewhere
  save_update
  cp "$build/fake_cmd.exe" "$dir/other_cmd.exe"
  settings "$dir/tools/Update.ini" "安装目录=$win\\app" "日志文件=$win\\update.log"
  ( cd "$dir" && timeout 90 wine "$build/run_env.exe" "COMSPEC=$win\\other_cmd.exe" \
      "FAKE_CMD_LOG=$win\\other_ran.txt" "TEST_INTERPRETER_LOG=$win\\system_cmd.log" -- \
      "$win\\tools\\Update.exe" >/dev/null 2>&1 )
  status=$?
  local log
  log=$(iconv -f GBK -t UTF-8 < "$dir/update.log" 2>/dev/null | tr -d '\r')
  check "exit code 0" [ "$status" = 0 ]
  check "the program COMSPEC names never ran" [ ! -e "$dir/other_ran.txt" ]
  check "the update is in the install directory" applied
  check "the update folder is removed" [ ! -e "$dir/app/Updata" ]
  check "version 2 was started" launched
  check "the system's cmd.exe copied, with /D /V:OFF" grep -qF \
    "cmdline: \"C:\\windows\\system32\\cmd.exe\" /D /V:OFF /C XCOPY \"$win\\app\\Updata\" \"$win\\app\" /Y /R /C /E" \
    "$dir/system_cmd.log"
  check "the log names COMSPEC" grep -qxF "COMSPEC=$win\\other_cmd.exe" <<< "$log"
  check "and says it was not used" grep -qxF "命令解释器=C:\\windows\\system32\\cmd.exe (COMSPEC未用)" <<< "$log"
  check "the run succeeded" [ "$(tail -n 1 <<< "$log")" = "结果=成功" ]
}

scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(full shipped_config no_launch failed_copy wait_for_release
  close_during_copy second_helper not_configured other_directory missing_install_dir
  readme_settings marked_files undrained_output comspec_elsewhere)
for s in "${scenarios[@]}"; do
  "scenario_$s"
done
echo "update e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

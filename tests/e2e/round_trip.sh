#!/usr/bin/env bash
# The whole hand-over, as a user's program does it: version 1 of the sample
# main program hands its update to the helper and exits; the helper applies
# the update and starts version 2, which knows it was just updated and
# reports the version the helper recorded. Then the sample's every-start
# routine with an update left over: handed over again, counted without a
# log, given up after three tries.
#   round_trip.sh <cross build dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/../../scripts/wine-env.sh"
source "$here/../../scripts/sample.sh"
begin_e2e_run round
# An install under Program Files, named after this run so that the two code
# pages' runs can share the prefix.
program_files="$WINEPREFIX/drive_c/Program Files"
pf_name="示例 程序 $(basename "$run")"
trap 'rm -rf "$run" "$program_files/$pf_name"; stop_own_display' EXIT
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok - $case: $what"; passed=$((passed + 1))
  else echo "not ok - $case: $what"; failed=$((failed + 1)); fi
}
told() { grep -c "$2" "$1/sample.log" 2>/dev/null; }  # told STATE REGEX: how many lines

# The helper's log, which the sample turns on: its last line, once written.
log_result() {
  local log="$1/updater/update.log" _
  for _ in $(seq 100); do
    [ -f "$log" ] && iconv -f GBK -t UTF-8 < "$log" | tr -d '\r' | tail -1 | grep -q '^结果=' && break
    sleep 0.1
  done
  iconv -f GBK -t UTF-8 < "$log" 2>/dev/null | tr -d '\r' | tail -1
}

# place CASE UNIX_DIR WIN_DIR: a fresh install of version 1 and no state.
place() {
  case=$1 dir=$2 win=$3
  rm -rf "$dir"
  state=$(sample_state "$win")
  rm -rf "$state"
  deploy_sample "$build" "$dir"
}
start_sample() { (cd "$dir" && SAMPLE_EXIT_DELAY_MS=${1:-0} timeout 60 wine "$win\\Sample.exe" >/dev/null 2>&1); }

# Each row: name, where (D: the scratch drive, P: Program Files), folder,
# version 1's exit delay in ms.
round_trips=(
  "plain|D|App|0"
  "version 1 exits late|D|Late|3000"
  "spaces and Chinese in the path|D|示例 程序/安装 目录|0"
  "Program Files, through the elevated step|P|$pf_name|0"
)
for row in "${round_trips[@]}"; do
  IFS='|' read -r name where folder delay <<< "$row"
  if [ "$where" = P ]; then
    place "$name" "$program_files/$folder" "C:\\Program Files\\$folder"
  else
    place "$name" "$run/$folder" "$runw\\${folder//\//\\}"
  fi
  start=$SECONDS
  start_sample "$delay"
  check "version 1 exits with 0" [ $? = 0 ]
  wait_for_version_2 "$state"
  check "version 2 reports the recorded version" \
    grep -q "^version 2: running, Config.ini says 2.0" "$state/sample.log"
  check "version 2 replaced version 1" cmp -s "$build/sample_v2.exe" "$dir/Sample.exe"
  check "the data file is updated" [ "$(tr -d '\r' < "$dir/readme.txt")" = "data of version 2" ]
  check "the version entry" sh -c "iconv -f GBK -t UTF-8 < '$dir/Config.ini' | tr -d '\r' | grep -qx '版本号=2.0'"
  check "the update folder is removed" [ ! -e "$dir/Updata" ]
  check "the download is removed" [ ! -e "$state/download" ]
  check "the shipped package is left alone" [ -e "$dir/package/Sample.exe" ]
  check "the helper's log says it succeeded" [ "$(log_result "$dir")" = "结果=成功" ]
  check "version 2 knows it was just updated" [ "$(told "$state" '^just updated from 1.0 to 2.0')" = 1 ]
  if [ "$where" = P ]; then
    check "handed over through the elevated step" \
      grep -q "^the elevated step (runas) ended: done" "$state/sample.log"
  else
    check "handed over without elevation" [ "$(told "$state" 'elevated step')" = 0 ]
  fi
  # Started again, with 结果=成功 still the log's last line: no longer just updated.
  (cd "$dir" && timeout 60 wine "$win\\Sample.exe" >/dev/null 2>&1)
  check "the next start runs normally" [ "$(told "$state" '^version 2: running')" = 2 ]
  check "the next start is not just updated" [ "$(told "$state" '^just updated')" = 1 ]
  echo "# $case took $((SECONDS - start)) s"
done

# The elevated step checks its writes: a folder at the settings file's name.
case="the elevated step cannot write the settings"
place "$case" "$program_files/$pf_name/refused" "C:\\Program Files\\$pf_name\\refused"
mkdir "$dir/updater/Sample.ini"
start_sample
check "version 1 exits with 0" [ $? = 0 ]
check "the step told why" grep -qF "the elevated step (runas) ended: updater\\Sample.ini could not be written" "$state/sample.log"
check "version 1 told the user" grep -qF "version 1: the update could not be handed over" "$state/sample.log"
check "no update folder" [ ! -e "$dir/Updata" ]
check "no half one" [ ! -e "$dir/Updata.~part" ]
check "no helper ran" [ ! -e "$dir/updater/update.log" ]
check "nothing in hand" [ ! -e "$state/tries" ]

# An update that an earlier run of version 1 handed over: its folder and
# the helper's settings (with an extra line, raw bytes as printf's %b
# reads them), as a main program finds them at its start.
handed_over() {  # handed_over EXTRA_LINE
  cp -a "$dir/package" "$dir/Updata"
  { printf '[目录]\r\n安装目录=%s\r\n升级文件夹=%s\\Updata\r\n日志文件=%s\\updater\\update.log\r\n' \
      "$win" "$win" "$win" | iconv -f UTF-8 -t GBK; printf '%b' "$1"; } > "$dir/updater/Sample.ini"
}
# The helper found the update unusable RUNS times (its log on).
failed_runs() {  # failed_runs RUNS
  local i
  for i in $(seq "$1"); do
    printf '开始=2026-12-21 08:00:0%s\r\n结果=失败:文件被占用:Sample.exe\r\n' "$i" |
      iconv -f UTF-8 -t GBK >> "$dir/updater/update.log"
  done
}
# A settings file that the helper cannot read: UTF-8 without a byte order
# mark, so it finds no 安装目录, shows its box and writes no log.
unreadable() {
  cp -a "$dir/package" "$dir/Updata"
  printf '[目录]\r\n安装目录=%s\r\n日志文件=%s\\updater\\update.log\r\n' "$win" "$win" > "$dir/updater/Sample.ini"
}
# Answers the helper's error box COUNT times, one after another.
answer_boxes() {  # answer_boxes COUNT
  local i
  for i in $(seq "$1"); do
    timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" 2>/dev/null | grep -q '^ok - box answered' || return 1
  done
}

case="a left-over update"
place "$case" "$run/Left" "$runw\\Left"
handed_over ""
failed_runs 1
start_sample
check "version 1 exits with 0" [ $? = 0 ]
check "the helper was started again" grep -q "^an update was left over: started the helper again (try 1 of 3)" "$state/sample.log"
wait_for_version_2 "$state"
check "version 2 reports the recorded version" grep -q "^version 2: running, Config.ini says 2.0" "$state/sample.log"
check "version 2 knows it was just updated" grep -q "^just updated from 1.0 to 2.0" "$state/sample.log"
check "the tries are over" [ ! -e "$state/tries" ]

# Three tries that fail, then the routine gives up: the program runs
# normally, the update folder stays, and the user is told the log's reason.
# Without a log the tries are counted all the same; with one, the helper
# restarts version 1 itself after each box.
case="no log"
place "$case" "$run/NoLog" "$runw\\NoLog"
unreadable
for try in 1 2 3; do
  answer_boxes 1 > /dev/null &
  answerer=$!
  start_sample
  wait "$answerer"
  check "box $try answered" [ $? = 0 ]
  sleep 1  # the helper ends after its box
done
start_sample
check "given up, and the reason told" \
  grep -q "^given up on the update after 3 tries; the helper's log says: none" "$state/sample.log"
check "there was no log" [ ! -e "$dir/updater/update.log" ]

case="given up"
place "$case" "$run/GivenUp" "$runw\\GivenUp"
# 新版本号= in code page 936, then a lone lead byte: refused, and after its
# box the helper starts version 1 again.
handed_over '\xd0\xc2\xb0\xe6\xb1\xbe\xba\xc5=\xb0\r\n'
answer_boxes 3 &
answerer=$!
start_sample
wait "$answerer"
check "three boxes answered" [ $? = 0 ]
wait_for_line "$state" "^given up"
check "the helper ran three times" \
  [ "$(LC_ALL=C grep -c "^$(printf '开始=' | iconv -f UTF-8 -t GBK)" "$dir/updater/update.log")" = 3 ]
check "given up, and the reason told" \
  grep -q "^given up on the update after 3 tries; the helper's log says: 结果=失败:值不是代码页936" "$state/sample.log"

for case in "no log" "given up"; do
  folder=$([ "$case" = "no log" ] && echo NoLog || echo GivenUp)
  state=$(sample_state "$runw\\$folder")
  check "the helper was started three times" [ "$(told "$state" '^an update was left over: started the helper again')" = 3 ]
  check "the tries are counted" grep -q "^tries=3" "$state/tries"
  check "then runs normally" grep -q "^version 1: running" "$state/sample.log"
  check "no new update handed over" grep -q "^version 1: an update still waits" "$state/sample.log"
  check "the update folder stays" [ -e "$run/$folder/Updata/UpList.ini" ]
  check "the old version stays" cmp -s "$build/sample_v1.exe" "$run/$folder/Sample.exe"
done

case="an install path outside code page 936"
place "$case" "$run/가/App" "$runw\\가\\App"
start_sample
check "no update is handed over" grep -q "^version 1: the install path does not fit code page 936" "$state/sample.log"
check "no update folder" [ ! -e "$dir/Updata" ]

echo "round trip (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

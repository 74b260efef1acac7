#!/usr/bin/env bash
# The whole hand-over, as a user's program does it: version 1 of the sample
# main program starts the helper and exits; the helper applies the update and
# starts version 2, which reports the version the helper recorded.
#   round_trip.sh <cross build dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/../../scripts/wine-env.sh"
source "$here/../../scripts/sample.sh"
begin_e2e_run round
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok - $case: $what"; passed=$((passed + 1))
  else echo "not ok - $case: $what"; failed=$((failed + 1)); fi
}

# The helper's log, which the sample turns on: its last line, once written.
log_result() {
  local log="$1/updater/update.log" _
  for _ in $(seq 100); do
    [ -f "$log" ] && iconv -f GBK -t UTF-8 < "$log" | tr -d '\r' | tail -1 | grep -q '^结果=' && break
    sleep 0.1
  done
  iconv -f GBK -t UTF-8 < "$log" 2>/dev/null | tr -d '\r' | tail -1
}

round_trip() {  # round_trip NAME FOLDER EXIT_DELAY_MS
  case=$1
  local dir="$run/$2" win="D:\\$(basename "$run")\\$2"
  deploy_sample "$build" "$dir"
  local start=$SECONDS
  ( cd "$dir" && SAMPLE_EXIT_DELAY_MS=$3 timeout 60 wine "$win\\Sample.exe" >/dev/null 2>&1 )
  check "version 1 exits with 0" [ $? = 0 ]
  wait_for_version_2 "$dir"
  check "version 2 reports the recorded version" \
    grep -q "^version 2: running, Config.ini says 2.0" "$dir/sample.log"
  check "version 2 replaced version 1" cmp -s "$build/sample_v2.exe" "$dir/Sample.exe"
  check "the data file is updated" [ "$(tr -d '\r' < "$dir/readme.txt")" = "data of version 2" ]
  check "the version entry" sh -c "iconv -f GBK -t UTF-8 < '$dir/Config.ini' | tr -d '\r' | grep -qx '版本号=2.0'"
  check "the update folder is removed" [ ! -e "$dir/Updata" ]
  check "the shipped package is left alone" [ -e "$dir/package/Sample.exe" ]
  check "the helper's log says it succeeded" [ "$(log_result "$dir")" = "结果=成功" ]
  echo "# $case took $((SECONDS - start)) s"
}

# A log of RUNS helper runs that failed, as a main program finds it at its start.
failed_runs() {  # failed_runs DIR RUNS
  local i
  for i in $(seq "$2"); do
    { printf '开始=2026-12-21 08:00:0%s' "$i"; printf '\r\n'; printf '结果=失败:文件被占用:Sample.exe'; printf '\r\n'; } |
      iconv -f UTF-8 -t GBK >> "$1/updater/update.log"
  done
}

# What the sample does at its start, before it hands a new update over.
at_start() {  # at_start NAME FOLDER SETUP
  case=$1
  local dir="$run/$2" win="D:\\$(basename "$run")\\$2"
  deploy_sample "$build" "$dir"
  "$3" "$dir" "$win"
  ( cd "$dir" && timeout 60 wine "$win\\Sample.exe" >/dev/null 2>&1 )
  check "version 1 exits with 0" [ $? = 0 ]
  at_start_dir=$dir
}
# An update that an earlier run of version 1 handed over: its folder and
# the helper's settings, as the sample writes them.
handed_over() {  # handed_over DIR WIN
  cp -a "$1/package" "$1/Updata"
  { printf '[目录]\r\n安装目录=%s\r\n升级文件夹=%s\\Updata\r\n新版本号=2.0\r\n日志文件=%s\\updater\\update.log\r\n' \
      "$2" "$2" "$2"; } | iconv -f UTF-8 -t GBK > "$1/updater/Sample.ini"
}
left_over() { handed_over "$@"; failed_runs "$1" 1; }
given_up() { handed_over "$@"; failed_runs "$1" 3; }
nothing() { :; }

at_start "a left-over update is handed over again" "Left" left_over
check "the helper was started again" grep -q "^an update was left over: started the helper again" "$at_start_dir/sample.log"
wait_for_version_2 "$at_start_dir"
check "version 2 reports the recorded version" grep -q "^version 2: running, Config.ini says 2.0" "$at_start_dir/sample.log"
check "the sample read the last result" grep -q "^the last update ended 结果=失败:文件被占用:Sample.exe" "$at_start_dir/sample.log"

at_start "a left-over update given up after three tries" "GivenUp" given_up
check "given up" grep -q "^an update was left over: given up after 3 tries" "$at_start_dir/sample.log"
check "no helper was started" sh -c "! grep -q 'started the helper' '$at_start_dir/sample.log'"
check "the update folder stays for the user" [ -d "$at_start_dir/Updata" ]

at_start "an install path outside code page 936" "가/App" nothing
check "no update is handed over" grep -q "^version 1: the install path does not fit code page 936" "$at_start_dir/sample.log"
check "no update folder" [ ! -e "$at_start_dir/Updata" ]

round_trip "plain" "App" 0
round_trip "version 1 exits late" "Late" 3000
round_trip "spaces and Chinese in the path" "示例 程序/安装 目录" 0
echo "round trip (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

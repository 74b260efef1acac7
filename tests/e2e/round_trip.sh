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

round_trip "plain" "App" 0
round_trip "version 1 exits late" "Late" 3000
round_trip "spaces and Chinese in the path" "示例 程序/安装 目录" 0
echo "round trip (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

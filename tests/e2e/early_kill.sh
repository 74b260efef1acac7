#!/usr/bin/env bash
# Kills the helper just as it starts its copy, many times: no interpreter
# may outlive it, not even one caught between its creation and the job.
# The interpreter is a copy of fake_cmd in the case's folder that would stay
# for ever, so a leftover is seen by its command line, which names the case.
#   early_kill.sh <cross build dir> [rounds]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-20}
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run early
passed=0
failed=0

# The case's processes: their command lines name its folder, which lies in
# this run's own fresh folder, so never another run's.
case_processes() { pgrep -f -- "$(basename "$run")\\\\$name\\\\" || true; }

for round in $(seq "$rounds"); do
  name="k$round"
  dir="$run/$name"
  win="$runw\\$name"
  make_case_tree
  cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
  settings "安装目录=$win\\app" "是否运行主程序=否" "日志文件=$win\\tools\\update.log"
  ( cd "$dir" && exec timeout 60 wine "$build/run_env.exe" "TEST_INTERPRETER=$win\\fake_cmd.exe" \
      "FAKE_CMD_SLEEP_MS=forever" -- "$win\\tools\\Update.exe" >/dev/null 2>&1 ) &
  launcher=$!
  # The moment the worker logs the copy's command line, it starts it.
  helper=""
  for _ in $(seq 3000); do
    if [ -s "$dir/tools/update.log" ] && iconv -f GBK -t UTF-8 < "$dir/tools/update.log" | grep -q '^复制='; then
      helper=$(pgrep -f -- "$(basename "$run")\\\\$name\\\\tools\\\\Update.exe" || true)
      break
    fi
    sleep 0.01
  done
  if [ -z "$helper" ]; then
    echo "not ok - round $round: the helper never started its copy"
    failed=$((failed + 1))
  else
    kill -9 $helper 2>/dev/null
  fi
  wait "$launcher" 2>/dev/null
  left=""
  for _ in $(seq 30); do left=$(case_processes); [ -z "$left" ] && break; sleep 0.1; done
  check "round $round: nothing of the helper's outlives it" [ -z "$left" ]
  if [ -n "$left" ]; then
    echo "# round $round: left running: $(ps -o pid=,stat=,args= -p "$(echo $left | tr ' ' ,)" | tr '\n' ';')"
    kill -9 $left 2>/dev/null
  fi
done
echo "early kill (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

#!/usr/bin/env bash
# Where the helper's private memory goes under Wine, by hand (not in CI):
# minimal_window built plain, with the helper's manifest (common controls 6),
# with one more waiting thread, and with both; against the helper itself with
# its window up and its worker waiting on an interpreter that never ends.
#   bench/memory_parts.sh <cross build dir>   (needs Update.exe, run_env.exe, fake_cmd.exe)
# Prints the median RssAnon (KB) of each, 2.5 s after its start, over RUNS runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
RUNS=${RUNS:-3}
export E2E_PREFIX=${E2E_PREFIX:-/tmp/bench-wine}
export LC_ALL=zh_CN.UTF-8
source "$root/scripts/wine-env.sh"
begin_e2e_run memory

cc=i686-w64-mingw32-g++-win32
flags=(-Os -municode -mwindows -static -s -DUNICODE -D_UNICODE)
printf '1 24 "%s"\n' "$root/resources/app.manifest" > "$run/manifest.rc"
i686-w64-mingw32-windres -O coff "$run/manifest.rc" -o "$run/manifest.o"
"$cc" "${flags[@]}" "$here/minimal_window.cpp" -o "$run/plain.exe"
"$cc" "${flags[@]}" "$here/minimal_window.cpp" "$run/manifest.o" -o "$run/manifest.exe"
"$cc" "${flags[@]}" -DEXTRA_THREAD "$here/minimal_window.cpp" -o "$run/thread.exe"
"$cc" "${flags[@]}" -DEXTRA_THREAD "$here/minimal_window.cpp" "$run/manifest.o" -o "$run/both.exe"

# The helper, held at its copy step by an interpreter that never ends.
mkdir -p "$run/helper/tools" "$run/helper/app/Updata"
cp "$build/Update.exe" "$build/run_env.exe" "$build/fake_cmd.exe" "$run/helper/tools/"
printf 'x' > "$run/helper/app/Updata/file.txt"
{ printf '[%s]\r\n' "$(printf '目录' | iconv -t GBK)"
  printf '%s=%s\r\n' "$(printf '安装目录' | iconv -t GBK)" "$runw\\helper\\app"
  printf '%s\r\n' "$(printf '是否运行主程序=否' | iconv -t GBK)"; } > "$run/helper/tools/Update.ini"
tools="$runw\\helper\\tools"

# The PIDs of the Wine processes whose own path (argv[0]) is exactly this
# Windows path: programs in this run's fresh folder, so never another run's.
pids_of() {  # pids_of WINDOWS_EXE
  local exe=${1,,} p
  for p in $(pgrep -if -- "${exe##*\\}"); do
    [ "$(tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null | head -1 | tr A-Z a-z)" = "$exe" ] && echo "$p"
  done
  return 0
}

anon_of() {  # anon_of WINDOWS_EXE COMMAND...: RssAnon of that program 2.5 s after it appears
  local exe=$1 pid=""
  shift
  "$@" >/dev/null 2>&1 &
  local starter=$!
  for _ in $(seq 200); do
    pid=$(pids_of "$exe" | head -1)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "$exe did not start" >&2; exit 1; }
  sleep 2.5
  awk '/^RssAnon/ { print $2 }' "/proc/$pid/status"
  kill "$pid"
  wait "$starter" 2>/dev/null || true
  # The helper's interpreter ends with it (its job); one that did not is
  # ended by its PID.
  sleep 0.5
  local left
  left=$(pids_of "$tools\\fake_cmd.exe")
  [ -z "$left" ] || kill $left 2>/dev/null
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

anon_of "$runw\\plain.exe" wine "$runw\\plain.exe" >/dev/null  # warms Wine up
for name in plain manifest thread both; do
  values=()
  for _ in $(seq "$RUNS"); do values+=("$(anon_of "$runw\\$name.exe" wine "$runw\\$name.exe")"); done
  echo "minimal_window $name: $(median "${values[@]}") KB (runs: ${values[*]})"
done
values=()
for _ in $(seq "$RUNS"); do
  values+=("$(anon_of "$tools\\Update.exe" wine "$tools\\run_env.exe" "TEST_INTERPRETER=$tools\\fake_cmd.exe" \
              "FAKE_CMD_SLEEP_MS=forever" -- "$tools\\Update.exe")")
done
echo "helper, worker waiting on its interpreter: $(median "${values[@]}") KB (runs: ${values[*]})"

#!/usr/bin/env bash
# Benchmarks of the helper under Wine, run by hand (not in CI):
#   bench/run.sh [cross build dir]
# The build dir needs Update.exe, run_env.exe, fake_cmd.exe and keep_desktop.exe;
# bench_tool.exe, minimal_window.exe and same_window.exe are taken from it when present
# (bench/bench.cmake included), else built here. Without a build dir
# everything is built here.
#   RUNS       runs per figure (default 5, at least 5 make a median)
#   SMALL_RUNS runs per update figure up to 100 files (default 3 * RUNS)
#   SIZES      update sizes in files (default "100 2000 10000")
#   MEMORY_RUNS  runs per memory figure (default 3)
#   PARTS      what to measure (default "update startup size memory")
#   BENCH_OUT  folder for the raw figures (default /tmp/bench-out)
#   BENCH_MAIN a folder with dll_main.exe and app_dep.dll (a cross build of the
#              tests); when set, every update also replaces the main program
#              (<install>\Update.exe, dll_main padded to about 20 MB) and the
#              DLL it imports from its folder. Unset by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
RUNS=${RUNS:-5}
SMALL_RUNS=${SMALL_RUNS:-$((RUNS * 3))}
MEMORY_RUNS=${MEMORY_RUNS:-3}
PARTS=${PARTS:-update startup size memory}
SIZES=${SIZES:-100 2000 10000}
out=${BENCH_OUT:-/tmp/bench-out}
export E2E_PREFIX=${E2E_PREFIX:-/tmp/bench-wine}
export LC_ALL=zh_CN.UTF-8
mkdir -p "$out"
: > "$out/raw.txt"
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Build ------------------------------------------------------------------
toolchain=$root/cmake/mingw-i686.cmake
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$out/win
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
  cmake --build "$build" --target Update run_env fake_cmd keep_desktop >/dev/null
fi
tools=$build
if [ ! -f "$build/bench_tool.exe" ] || [ ! -f "$build/minimal_window.exe" ] || [ ! -f "$build/same_window.exe" ] ||
  [ ! -f "$build/started_mark.exe" ]; then
  # The top-level build does not include bench.cmake: a wrapper project does.
  wrapper=$out/wrapper
  mkdir -p "$wrapper"
  cat > "$wrapper/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(Bench LANGUAGES CXX RC)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_compile_options(-finput-charset=UTF-8 -fexec-charset=GBK -Wall -Wextra)
include($here/bench.cmake)
EOF
  cmake -S "$wrapper" -B "$wrapper/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$wrapper/build" >/dev/null
  tools=$wrapper/build
fi
for f in "$build/Update.exe" "$build/run_env.exe" "$build/fake_cmd.exe" "$build/keep_desktop.exe" \
         "$tools/bench_tool.exe" "$tools/minimal_window.exe" "$tools/same_window.exe" "$tools/started_mark.exe"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done

# --- Wine -------------------------------------------------------------------
source "$root/scripts/wine-env.sh"
make_wine_prefix
ensure_display
work=$(mktemp -d "$E2E_SCRATCH/bench.XXXXXX")
workw="D:\\$(basename "$work")"
cleanup() {
  [ -z "${desktop_pid:-}" ] || { kill "$desktop_pid" 2>/dev/null; wait "$desktop_pid" 2>/dev/null; } || true
  rm -rf "$work"
  stop_own_display
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# One server for the whole run, so that no run pays for starting it.
wineserver -p
mkdir -p "$work/bin"
cp "$tools/bench_tool.exe" "$tools/minimal_window.exe" "$tools/same_window.exe" "$build/run_env.exe" "$build/fake_cmd.exe" \
  "$build/keep_desktop.exe" "$work/bin/"
bin="$workw\\bin"
comspec='C:\windows\system32\cmd.exe'
cd "$work"

bench() { wine "$work/bin/bench_tool.exe" "$@" 2>>"$out/wine-stderr.txt" | tr -d '\r'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | tail -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a/b}'; }
record() { echo "$*" >> "$out/raw.txt"; }
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# And one desktop for the whole run (see tests/windows/keep_desktop.cpp):
# Wine closes its desktop when the last program that uses it ends, so a
# helper started after a floor run, whose programs have no window, could pay
# for a new one, and the floor never would. The start-up of one minimal window
# waits until the desktop is there.
wine "$work/bin/keep_desktop.exe" >/dev/null 2>&1 &
desktop_pid=$!
bench startup "$bin\\minimal_window.exe" >/dev/null

settings() {  # settings FILE KEY=VALUE ...: the helper's settings, code page 936
  local file=$1
  shift
  { gbk "[目录]"; printf '\r\n'
    for entry in "$@"; do gbk "$entry"; printf '\r\n'; done
  } > "$file"
}

# make_tree DIR FILES AVERAGE_BYTES: an install in DIR/app (a config and old
# versions of every other file) with the update in DIR/app/Updata, nested
# folders, some Chinese names; prints the number of files the install holds
# once the update is applied.
make_tree() {
  python3 - "$@" <<'EOF'
import os, random, sys
root, count, average = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(count)
app = os.path.join(root, "app")
update = os.path.join(app, "Updata")
chinese = ["数据", "资源", "图片", "说明文档", "插件"]
folders = [""]
for i in range(max(4, count // 50)):
    parent = rng.choice([f for f in folders if f.count(os.sep) < 3])
    name = chinese[i] if i < len(chinese) else "dir%03d" % i
    folders.append(os.path.join(parent, name))
files = ["UpList.ini"]
named = ["说明.txt", "更新日志.txt", "配置 数据.dat"]
for i in range(count - 1):
    name = named[i] if i < len(named) else "file%05d.dat" % i
    files.append(os.path.join(rng.choice(folders), name))
files = sorted(set(files))
for f in folders:
    os.makedirs(os.path.join(update, f), exist_ok=True)
installed = {"Config.ini"}
for i, f in enumerate(files):
    path = os.path.join(update, f)
    if f == "UpList.ini":
        data = "[版本]\r\n版本号=2.0\r\n".encode("gbk")
    else:
        data = os.urandom(rng.randint(average // 5, average * 9 // 5))
    with open(path, "wb") as stream:
        stream.write(data)
    installed.add(f)
    if i % 2 == 0 and f != "UpList.ini":  # an old version in the install
        old = os.path.join(app, f)
        os.makedirs(os.path.dirname(old), exist_ok=True)
        with open(old, "wb") as stream:
            stream.write(b"old")
        os.utime(old, (946684800, 946684800))
with open(os.path.join(app, "Config.ini"), "wb") as stream:
    stream.write(b"[main]\r\nname=bench\r\n")
print(len(installed))
EOF
}

# linux_peak EXE_WINDOWS_PATH COMMAND...: runs COMMAND and samples the Linux
# process whose argv[0] is the Windows program (Wine keeps the Windows path
# there): peak RssAnon (its private memory) and VmHWM, from /proc/<pid>/status.
linux_peak() {
  python3 - "$@" <<'EOF'
import os, subprocess, sys, tempfile, time
target, command = sys.argv[1].lower(), sys.argv[2:]
# A file, not a pipe: the helper's XCOPY inherits this output, and a full
# pipe would stop it.
output = tempfile.TemporaryFile()
child = subprocess.Popen(command, stdout=output, stderr=subprocess.DEVNULL)
pid, anon, hwm, samples = None, 0, 0, 0
def status(p):
    values = {}
    with open("/proc/%s/status" % p) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("RssAnon", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values
while child.poll() is None:
    if pid is None:
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace").strip().lower()
            except OSError:
                continue
            if argv0 == target:
                pid = p
                break
    if pid is not None:
        try:
            v = status(pid)
            samples += 1
            anon = max(anon, v.get("RssAnon", 0))
            hwm = max(hwm, v.get("VmHWM", 0))
        except (OSError, ValueError):
            pid = "gone"
    time.sleep(0.002)
output.seek(0)
lines = output.read().decode("utf-8", "replace").replace("\r", "").split("\n")
windows = ([l for l in lines if "private_kb=" in l] or ["no answer"])[-1]
print("linux_rssanon_kb=%d linux_hwm_kb=%d linux_samples=%d %s" % (anon, hwm, samples, windows))
EOF
}

summary=()
row() { summary+=("$(printf '%-44s %-34s %s' "$1" "$2" "$3")"); }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t ? "met" : "MISSED")}'; }
wanted() { [[ " $PARTS " == *" $1 "* ]]; }

# alternate FROM TO MEASURE A B [C]: runs FROM to TO; each measures A and B
# (MEASURE KIND RUN sets ms), A first in odd runs and B first in even ones,
# then C if given. Run 0 is a warm-up, not kept. The kept figures, run by
# run: first_runs (A), second_runs (B), third_runs (C).
alternate() {
  local from=$1 to=$2 measure=$3 a=$4 b=$5 c=${6:-} i which
  first_runs=()
  second_runs=()
  third_runs=()
  for i in $(seq "$from" "$to"); do
    for which in $( ((i % 2)) && echo "$a $b" || echo "$b $a") $c; do
      "$measure" "$which" "$i"
      [ "$i" -gt 0 ] || continue
      if [ "$which" = "$a" ]; then first_runs+=("$ms")
      elif [ "$which" = "$b" ]; then second_runs+=("$ms")
      else third_runs+=("$ms"); fi
    done
  done
}

# compare LABEL A B: after alternate, the medians of A and B, their ratio, and
# the per-run differences A - B (median, min, max), recorded in one line and
# left in a_median, b_median, ratio_ab, diff_median, diff_min, diff_max.
compare() {
  local diffs=() k
  a_median=$(median "${first_runs[@]}")
  b_median=$(median "${second_runs[@]}")
  ratio_ab=$(ratio "$a_median" "$b_median")
  for k in "${!first_runs[@]}"; do
    diffs+=("$(awk -v a="${first_runs[k]}" -v b="${second_runs[k]}" 'BEGIN {printf "%.1f", a - b}')")
  done
  diff_median=$(median "${diffs[@]}")
  diff_min=$(printf '%s\n' "${diffs[@]}" | sort -g | head -n 1)
  diff_max=$(printf '%s\n' "${diffs[@]}" | sort -g | tail -n 1)
  record "$1 median $2=$a_median $3=$b_median ratio=$ratio_ab diff_ms=$diff_median diff_min=$diff_min diff_max=$diff_max runs=${#diffs[@]}"
}

# --- The update trees -----------------------------------------------------------
declare -A installed
for n in $SIZES; do
  case $n in 10000) average=10240 ;; *) average=51200 ;; esac
  case_dir=$work/n$n
  mkdir -p "$case_dir/pristine/tools"
  installed[$n]=$(make_tree "$case_dir/pristine" "$n" "$average")
  if [ -n "${BENCH_MAIN:-}" ]; then
    # The helper places these two itself; their old versions are in the install.
    { cat "$BENCH_MAIN/dll_main.exe"; head -c 20971520 /dev/urandom; } > "$case_dir/pristine/app/Updata/Update.exe"
    cp "$BENCH_MAIN/app_dep.dll" "$case_dir/pristine/app/Updata/app_dep.dll"
    { cat "$BENCH_MAIN/dll_main.exe"; printf 'old'; } > "$case_dir/pristine/app/Update.exe"
    { cat "$BENCH_MAIN/app_dep.dll"; printf 'old'; } > "$case_dir/pristine/app/app_dep.dll"
    touch -d 2000-01-01 "$case_dir/pristine/app/Update.exe" "$case_dir/pristine/app/app_dep.dll"
    installed[$n]=$((installed[$n] + 2))
  fi
  cp "$build/Update.exe" "$case_dir/pristine/tools/Update.exe"
  # The main program, unless the update ships one: started_mark, which marks
  # the counter at its start, so that each run is timed to it.
  launch=否
  if [ -z "${BENCH_MAIN:-}" ]; then
    cp "$tools/started_mark.exe" "$case_dir/pristine/app/Update.exe"
    installed[$n]=$((installed[$n] + 1))
    launch=真
  fi
  # With its log, whose 用时= line says what each step took.
  settings "$case_dir/pristine/tools/Update.ini" "安装目录=$workw\\n$n\\run\\app" "是否运行主程序=$launch" \
    "日志文件=$workw\\n$n\\run\\tools\\update.log"
  record "tree n=$n files=$(find "$case_dir/pristine/app/Updata" -type f | wc -l) bytes=$(du -sb "$case_dir/pristine/app/Updata" | cut -f1)"
done

# --- Update time against the floor --------------------------------------------
# Each run: the helper and the floor on a restored tree, then the start-ups of
# the minimal window and of the helper's own window in the least program
# (same_window), the yardsticks for the helper's own cost. The overhead is
# the median of the per-run differences helper - floor; the helper's own work
# is the overhead less the same window's start-up.
for n in $SIZES; do
  wanted update || break
  case_dir=$work/n$n
  casew="$workw\\n$n"
  bytes=$(du -sb "$case_dir/pristine/app/Updata" | cut -f1)
  files=$(find "$case_dir/pristine/app/Updata" -type f | wc -l)
  runs=$( [ "$n" -le 100 ] && echo "$SMALL_RUNS" || echo "$RUNS")
  runw="$casew\\run"
  copy_line="\"$comspec\" /D /V:OFF /C XCOPY \"$runw\\app\\Updata\" \"$runw\\app\" /Y /R /C /E"
  remove_line="\"$comspec\" /D /V:OFF /C RMDIR \"$runw\\app\\Updata\" /S /Q"
  restore() { rm -rf "$case_dir/run"; cp -a "$case_dir/pristine" "$case_dir/run"; sync; }
  applied() {  # the update in place and its folder gone
    [ ! -e "$case_dir/run/app/Updata" ] &&
      [ "$(find "$case_dir/run/app" -type f | wc -l)" = "${installed[$n]}" ] &&
      { [ -z "${BENCH_MAIN:-}" ] ||
        { cmp -s "$case_dir/pristine/app/Updata/Update.exe" "$case_dir/run/app/Update.exe" &&
          cmp -s "$case_dir/pristine/app/Updata/app_dep.dll" "$case_dir/run/app/app_dep.dll"; }; }
  }
  # to_main STEP_LINE START_QPC_MS RUN: the time from the helper's start to
  # the main program's, as the main program marked it; checks that the
  # helper's own figure (到启动) is taken to the same point: not after
  # it, and not short of it by more than a program's start.
  to_main() {
    local started="$case_dir/run/app/started.txt" to_launch startup_part main_ms k
    for k in $(seq 1000); do [ -s "$started" ] && break; sleep 0.01; done
    [ -s "$started" ] || { echo "update n=$n run $2: the main program did not start" >&2; return 1; }
    main_ms=$(awk -v a="$(field qpc_mark < "$started")" -v b="$2" 'BEGIN {printf "%.1f", a - b}')
    rm -f "$started"
    to_launch=$(sed -n 's/.*到启动\([0-9]*\)毫秒.*/\1/p' <<<"$1")
    startup_part=$(sed -n 's/.*准备\([0-9]*\)毫秒.*/\1/p' <<<"$1")
    record "to_main n=$n run=$3 main_start_ms=$main_ms to_launch_ms=$to_launch startup_part_ms=$startup_part"
    if [ -z "$to_launch" ] || ! awk -v l="$to_launch" -v m="$main_ms" 'BEGIN {exit !(l <= m + 20 && m - l <= 1000)}'; then
      echo "update n=$n run $3: 到启动=${to_launch:-none} ms is not taken to the main program's start ($main_ms ms)" >&2
      return 1
    fi
    if [ "$3" -gt 0 ]; then
      main_runs+=("$main_ms")
      launch_runs+=("$to_launch")
      startup_part_runs+=("$startup_part")
    fi
  }
  update_run() {  # update_run helper|floor|minimal RUN: sets ms
    local which=$1 i=$2 result a b code ok=yes parts=""
    if [ "$which" = minimal ]; then
      local same
      ms=$(bench startup "$bin\\minimal_window.exe" | field ms)
      same=$(bench startup "$bin\\same_window.exe" | field ms)
      [ -n "$ms" ] && [ -n "$same" ] || { echo "start-up: no window (minimal or same)" >&2; exit 1; }
      record "update n=$n run=$i minimal startup_ms=$ms same_window startup_ms=$same"
      if [ "$i" -gt 0 ]; then same_runs+=("$same"); fi
      return
    fi
    restore
    if [ "$which" = helper ]; then
      result=$(bench time "$runw\\tools\\Update.exe")
      ms=$(field ms <<<"$result")
      code=$(field exit <<<"$result")
      local line
      line=$(iconv -f GBK -t UTF-8 "$case_dir/run/tools/update.log" | tr -d '\r' | grep '^用时=' | tail -n 1)
      record "steps n=$n run=$i $line"
      [ -n "${BENCH_MAIN:-}" ] || to_main "$line" "$(field qpc_start <<<"$result")" "$i" || ok=no
    else
      a=$(bench time --hide --cwd 'C:\windows\system32' --line "$copy_line")
      b=$(bench time --hide --cwd 'C:\windows\system32' --line "$remove_line")
      ms=$(awk -v a="$(field ms <<<"$a")" -v b="$(field ms <<<"$b")" 'BEGIN {print a + b}')
      code=$(field exit <<<"$a")
      parts=" copy_ms=$(field ms <<<"$a") remove_ms=$(field ms <<<"$b")"
    fi
    applied || ok=no
    [ "$code" = 0 ] || ok=no
    record "update n=$n run=$i $which ms=$ms exit=$code applied=$ok$parts"
    [ "$ok" = yes ] || { echo "update n=$n run $i ($which) did not apply" >&2; exit 1; }
  }
  # Run 0, before the first size only, is not counted: the first runs after
  # the server starts pay for warming Wine's files.
  same_runs=()
  main_runs=()
  launch_runs=()
  startup_part_runs=()
  alternate "$([ -z "${warm:-}" ] && echo 0 || echo 1)" "$runs" update_run helper floor minimal
  warm=yes
  compare "update n=$n" helper floor
  m=$(median "${third_runs[@]}")
  sm=$(median "${same_runs[@]}")
  share=$(ratio "$diff_median" "$m")
  same_share=$(ratio "$diff_median" "$sm")
  own=$(awk -v d="$diff_median" -v s="$sm" 'BEGIN {printf "%.1f", d - s}')
  own_share=$(ratio "$own" "$b_median")
  record "update n=$n median minimal_startup_ms=$m same_window_startup_ms=$sm overhead_per_startup=$share overhead_per_same_window=$same_share own_ms=$own own_per_floor=$own_share runs=$runs"
  row "update, $files files, $((bytes / 1048576)) MB" "helper/floor = $ratio_ab ($runs runs)" "target <= 1.10: $(verdict "$ratio_ab" 1.10)"
  row "  helper - floor" "$diff_median ms ($diff_min to $diff_max)" "= $share x minimal start-up ($m ms), $same_share x same window ($sm ms)"
  if [ "$n" -le 100 ]; then
    row "  helper - floor, in same-window start-ups" "$same_share" "target <= 1.1: $(verdict "$same_share" 1.1)"
  else
    row "  own work (helper - floor - same window)" "$own ms = $own_share of the floor" "target <= 0.02: $(verdict "$own_share" 0.02)"
  fi
  # To the main program's start, beside the floor: the wait the user sees.
  if [ ${#main_runs[@]} -gt 0 ]; then
    main_diffs=()
    for k in "${!main_runs[@]}"; do
      main_diffs+=("$(awk -v a="${main_runs[k]}" -v b="${second_runs[k]}" 'BEGIN {printf "%.1f", a - b}')")
    done
    main_median=$(median "${main_runs[@]}")
    main_diff=$(median "${main_diffs[@]}")
    launch_median=$(median "${launch_runs[@]}")
    startup_part=$(median "${startup_part_runs[@]}")
    main_share=$(ratio "$main_diff" "$sm")
    main_own=$(awk -v d="$main_diff" -v s="$sm" 'BEGIN {printf "%.1f", d - s}')
    main_own_share=$(ratio "$main_own" "$b_median")
    record "to_main n=$n median main_start_ms=$main_median to_launch_ms=$launch_median startup_part_ms=$startup_part main_minus_floor_ms=$main_diff per_same_window=$main_share own_ms=$main_own own_per_floor=$main_own_share"
    row "  to the main program's start" "$main_median ms (helper's 到启动 $launch_median, 准备 $startup_part)" "floor $b_median ms"
    if [ "$n" -le 100 ]; then
      row "  main's start - floor, in same-window start-ups" "$main_diff ms = $main_share" "target <= 1.2: $(verdict "$main_share" 1.2)"
    else
      row "  own work to the main's start (- floor - same window)" "$main_own ms = $main_own_share of the floor" "target <= 0.04: $(verdict "$main_own_share" 0.04)"
    fi
  fi
  # Each step's median over the runs, from the helper's log.
  steps=$(grep "^steps n=$n " "$out/raw.txt" | sed 's/.*用时=//' | python3 -c '
import re, statistics, sys
runs = [dict((k, int(v)) for k, v in re.findall(r"(\S+?)(\d+)毫秒", line)) for line in sys.stdin]
names = [k for k in runs[0]] if runs else []
print(" ".join("%s %g" % (k, statistics.median(r.get(k, 0) for r in runs)) for k in names))')
  record "steps n=$n median $steps"
  row "  steps (ms, median)" "$steps" ""
done

# --- Start-up to the window on screen -----------------------------------------
if wanted startup; then
  st=$work/startup
  stw="$workw\\startup"
  mkdir -p "$st/tools" "$st/app/Updata"
  printf 'x' > "$st/app/Updata/x.dat"
  cp "$build/Update.exe" "$st/tools/Update.exe"
  settings "$st/tools/Update.ini" "安装目录=$stw\\app" "是否运行主程序=否"
  # The same launcher and environment for both: an interpreter that never ends.
  launch=("$bin\\run_env.exe" "TEST_INTERPRETER=$bin\\fake_cmd.exe" "FAKE_CMD_SLEEP_MS=forever" --)
  startup_run() {  # startup_run helper|minimal|same RUN: sets ms
    if [ "$1" = helper ]; then
      ms=$(bench startup "${launch[@]}" "$stw\\tools\\Update.exe" | field ms)
    elif [ "$1" = same ]; then
      ms=$(bench startup "${launch[@]}" "$bin\\same_window.exe" | field ms)
    else
      ms=$(bench startup "${launch[@]}" "$bin\\minimal_window.exe" | field ms)
    fi
    [ -n "$ms" ] || { echo "start-up: no window ($1)" >&2; exit 1; }
    record "startup run=$2 $1 ms=$ms"
  }
  startup_runs=$((RUNS * 2))
  alternate 1 "$startup_runs" startup_run helper same minimal
  compare startup helper same
  m=$(median "${third_runs[@]}")
  row "start-up to the window on screen" "helper/same window = $ratio_ab ($startup_runs runs)" "helper/minimal = $(ratio "$a_median" "$m")"
fi

# --- Size ---------------------------------------------------------------------
if wanted size; then
  size=$(stat -c %s "$build/Update.exe")
  minimal_size=$(stat -c %s "$tools/minimal_window.exe")
  record "size Update.exe=$size minimal_window.exe=$minimal_size"
  row "size of Update.exe" "$size bytes (minimal_window: $minimal_size)" "target <= 300 KB: $( [ "$size" -le 307200 ] && echo met || echo MISSED)"
fi

# --- Memory -------------------------------------------------------------------
if wanted memory; then
  # Wine 8 answers GetProcessMemoryInfo for another process from its Linux
  # /proc/<pid>/status, but leaves PrivateUsage at 0; the private figure is
  # therefore RssAnon of the Wine process, sampled here every 2 ms.
  memory_of() {  # memory_of LABEL WINDOWS_EXE BENCH_ARGS...: median peak RssAnon
    local label=$1 exe=$2
    shift 2
    local anon=() ws=() result
    for i in $(seq "$MEMORY_RUNS"); do
      [ -n "${before_each:-}" ] && "$before_each"
      result=$(linux_peak "$exe" wine "$work/bin/bench_tool.exe" memory "$@" "$exe")
      record "memory $label run=$i $result"
      anon+=("$(field linux_rssanon_kb <<<"$result")")
      ws+=("$(field peak_ws_kb <<<"$result")")
    done
    memory_anon=$(median "${anon[@]}")
    memory_ws=$(median "${ws[@]}")
    record "memory $label median rssanon_kb=$memory_anon peak_ws_kb=$memory_ws runs=$MEMORY_RUNS"
  }
  before_each=""
  memory_of minimal "$bin\\minimal_window.exe" --kill-after 1500
  minimal_anon=$memory_anon
  minimal_ws=$memory_ws
  row "memory: minimal_window" "RssAnon $minimal_anon KB, peak WS $minimal_ws KB" "($MEMORY_RUNS runs)"
  memory_of same "$bin\\same_window.exe" --kill-after 1500
  row "memory: same_window" "RssAnon $memory_anon KB, peak WS $memory_ws KB" "($MEMORY_RUNS runs)"
  for n in 100 10000; do
    [ -d "$work/n$n/pristine" ] || continue
    case_dir=$work/n$n
    restore_mem() { rm -rf "$case_dir/run"; cp -a "$case_dir/pristine" "$case_dir/run"; }
    before_each=restore_mem
    memory_of "helper-n$n" "$workw\\n$n\\run\\tools\\Update.exe"
    [ ! -e "$case_dir/run/app/Updata" ] || { echo "memory run n=$n did not apply" >&2; exit 1; }
    extra=$((memory_anon - minimal_anon))
    [ "$n" = 100 ] && small_anon=$memory_anon
    growth=""
    [ "$n" = 10000 ] && [ -n "${small_anon:-}" ] &&
      growth="10,000 within 3 MB of 100 (+$((memory_anon - small_anon)) KB): $( [ $((memory_anon - small_anon)) -le 3072 ] && echo met || echo MISSED)"
    row "memory: helper, $n-file update" "RssAnon $memory_anon KB (+$extra KB over minimal), peak WS $memory_ws KB" "$growth"
  done
fi

# --- Summary ------------------------------------------------------------------
{
  echo
  echo "machine: $(nproc) cores, $(wine --version)"
  echo "load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; $((SECONDS / 60)) min $((SECONDS % 60)) s"
  printf '%-44s %-34s %s\n' "figure" "median" "target"
  printf '%s\n' "${summary[@]}"
} | tee "$out/summary.txt"
echo "raw figures: $out/raw.txt"

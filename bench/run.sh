#!/usr/bin/env bash
# Benchmarks of the helper under Wine, run by hand (not in CI):
#   bench/run.sh [cross build dir]
# The build dir needs Update.exe, run_env.exe and fake_cmd.exe; bench_tool.exe
# and minimal_window.exe are taken from it when present (bench/bench.cmake
# included), else built here. Without a build dir everything is built here.
#   RUNS       runs per figure (default 5, at least 5 make a median)
#   SIZES      update sizes in files (default "2000 100 1000 10000")
#   MEMORY_RUNS  runs per memory figure (default 3)
#   PARTS      what to measure (default "update check startup size memory")
#   BENCH_OUT  folder for the raw figures (default /tmp/bench-out)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
RUNS=${RUNS:-5}
MEMORY_RUNS=${MEMORY_RUNS:-3}
PARTS=${PARTS:-update check startup size memory}
SIZES=${SIZES:-2000 100 1000 10000}
out=${BENCH_OUT:-/tmp/bench-out}
export E2E_PREFIX=${E2E_PREFIX:-/tmp/bench-wine}
export LC_ALL=zh_CN.UTF-8
mkdir -p "$out"
: > "$out/raw.txt"

# --- Build ------------------------------------------------------------------
toolchain=$root/cmake/mingw-i686.cmake
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$out/win
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
  cmake --build "$build" --target Update run_env fake_cmd >/dev/null
fi
tools=$build
if [ ! -f "$build/bench_tool.exe" ] || [ ! -f "$build/minimal_window.exe" ]; then
  # The top-level build does not include bench.cmake: a wrapper project does.
  wrapper=$out/wrapper
  mkdir -p "$wrapper"
  cat > "$wrapper/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(Bench LANGUAGES CXX)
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
for f in "$build/Update.exe" "$build/run_env.exe" "$build/fake_cmd.exe" \
         "$tools/bench_tool.exe" "$tools/minimal_window.exe"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done

# --- Wine -------------------------------------------------------------------
source "$root/scripts/wine-env.sh"
make_wine_prefix
ensure_display
work=$(mktemp -d "$E2E_SCRATCH/bench.XXXXXX")
workw="D:\\$(basename "$work")"
cleanup() {
  rm -rf "$work"
  stop_own_display
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# One server for the whole run, so that no run pays for starting it.
wineserver -p
mkdir -p "$work/bin"
cp "$tools/bench_tool.exe" "$tools/minimal_window.exe" "$build/run_env.exe" "$build/fake_cmd.exe" "$work/bin/"
bin="$workw\\bin"
comspec='C:\windows\system32\cmd.exe'
cd "$work"

bench() { wine "$work/bin/bench_tool.exe" "$@" 2>>"$out/wine-stderr.txt" | tr -d '\r'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | tail -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a/b}'; }
record() { echo "$*" >> "$out/raw.txt"; }
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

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

# --- The update trees -----------------------------------------------------------
declare -A installed
for n in $SIZES; do
  case $n in 10000) average=10240 ;; *) average=51200 ;; esac
  case_dir=$work/n$n
  mkdir -p "$case_dir/pristine/tools"
  installed[$n]=$(make_tree "$case_dir/pristine" "$n" "$average")
  cp "$build/Update.exe" "$case_dir/pristine/tools/Update.exe"
  settings "$case_dir/pristine/tools/Update.ini" "安装目录=$workw\\n$n\\run\\app" "是否运行主程序=否"
  record "tree n=$n files=$(find "$case_dir/pristine/app/Updata" -type f | wc -l) bytes=$(du -sb "$case_dir/pristine/app/Updata" | cut -f1)"
done

# --- Update time against the floor --------------------------------------------
for n in $SIZES; do
  wanted update || break
  case_dir=$work/n$n
  casew="$workw\\n$n"
  bytes=$(du -sb "$case_dir/pristine/app/Updata" | cut -f1)
  files=$(find "$case_dir/pristine/app/Updata" -type f | wc -l)
  runw="$casew\\run"
  copy_line="\"$comspec\" /C XCOPY \"$runw\\app\\Updata\" \"$runw\\app\" /Y /R /C /E"
  remove_line="\"$comspec\" /C RMDIR \"$runw\\app\\Updata\" /S /Q"
  restore() { rm -rf "$case_dir/run"; cp -a "$case_dir/pristine" "$case_dir/run"; sync; }
  applied() {  # the update in place and its folder gone
    [ ! -e "$case_dir/run/app/Updata" ] &&
      [ "$(find "$case_dir/run/app" -type f | wc -l)" = "${installed[$n]}" ]
  }
  helper_runs=()
  floor_runs=()
  # Run 0, before the first size only, is not counted: the first runs after
  # the server starts pay for warming Wine's files.
  for i in $(seq "$([ -z "${warm:-}" ] && echo 0 || echo 1)" "$RUNS"); do
    warm=yes
    for which in $( ((i % 2)) && echo "helper floor" || echo "floor helper"); do
      restore
      if [ "$which" = helper ]; then
        result=$(bench time "$runw\\tools\\Update.exe")
        ms=$(field ms <<<"$result")
        code=$(field exit <<<"$result")
      else
        a=$(bench time --hide --cwd 'C:\windows\system32' --line "$copy_line")
        b=$(bench time --hide --cwd 'C:\windows\system32' --line "$remove_line")
        ms=$(awk -v a="$(field ms <<<"$a")" -v b="$(field ms <<<"$b")" 'BEGIN {print a + b}')
        code=$(field exit <<<"$a")
      fi
      ok=yes
      applied || ok=no
      [ "$code" = 0 ] || ok=no
      record "update n=$n run=$i $which ms=$ms exit=$code applied=$ok"
      [ "$ok" = yes ] || { echo "update n=$n run $i ($which) did not apply" >&2; exit 1; }
      [ "$i" -gt 0 ] || continue
      if [ "$which" = helper ]; then helper_runs+=("$ms"); else floor_runs+=("$ms"); fi
    done
  done
  h=$(median "${helper_runs[@]}")
  f=$(median "${floor_runs[@]}")
  r=$(ratio "$h" "$f")
  record "update n=$n median helper=$h floor=$f ratio=$r runs=$RUNS"
  row "update, $files files, $((bytes / 1048576)) MB" "helper/floor = $r ($RUNS runs)" "target <= 1.10: $(verdict "$r" 1.10)"
done

# --- What the check that the copy arrived costs --------------------------------
# The helper with an interpreter that does nothing, on an install where the
# real XCOPY already ran: its check then walks the whole update and passes.
# Less the same on a one-file update, that is the walk's cost.
check_case() {  # check_case NAME PRISTINE: $check_dir holds the applied tree
  local name=$1 from=$2
  check_dir=$work/check_$name
  local checkw="$workw\\check_$name"
  rm -rf "$check_dir"
  cp -a "$from" "$check_dir"
  settings "$check_dir/tools/Update.ini" "安装目录=$checkw\\app" "是否运行主程序=否"
  bench time --hide --cwd 'C:\windows\system32' --line \
    "\"$comspec\" /C XCOPY \"$checkw\\app\\Updata\" \"$checkw\\app\" /Y /R /C /E" >/dev/null
  cp "$work/bin/fake_cmd.exe" "$check_dir/fake_cmd.exe"
  check_line=("$bin\\run_env.exe" "COMSPEC=$checkw\\fake_cmd.exe" "FAKE_CMD_SLEEP_MS=0" -- "$checkw\\tools\\Update.exe")
}
mkdir -p "$work/one/tools" "$work/one/app/Updata"
printf 'one' > "$work/one/app/Updata/one.dat"
printf '[main]\r\n' > "$work/one/app/Config.ini"
cp "$build/Update.exe" "$work/one/tools/Update.exe"
for n in 2000 10000; do
  wanted check || break
  [ -d "$work/n$n/pristine" ] || continue
  check_case big "$work/n$n/pristine"
  big=("${check_line[@]}")
  check_case small "$work/one"
  small=("${check_line[@]}")
  big_runs=()
  small_runs=()
  for i in $(seq "$RUNS"); do
    b=$(bench time "${big[@]}" | field ms)
    s=$(bench time "${small[@]}" | field ms)
    [ -e "$work/check_big/app/Updata" ] || { echo "the check did not pass" >&2; exit 1; }
    record "check n=$n run=$i walk_all_ms=$b walk_one_ms=$s"
    big_runs+=("$b")
    small_runs+=("$s")
  done
  bm=$(median "${big_runs[@]}")
  sm=$(median "${small_runs[@]}")
  cost=$(awk -v a="$bm" -v b="$sm" 'BEGIN {printf "%.0f", a - b}')
  floor=$(sed -n "s/^update n=$n median .*floor=\([0-9.]*\).*/\1/p" "$out/raw.txt")
  share=$(awk -v c="$cost" -v f="${floor:-0}" 'BEGIN {if (f > 0) printf "%.3f", c / f; else print "n/a"}')
  record "check n=$n median all=$bm one=$sm cost_ms=$cost share_of_floor=$share"
  row "check that the copy arrived, $n files" "(walk-all - walk-one)/floor = $share" "($RUNS runs)"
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
  launch=("$bin\\run_env.exe" "COMSPEC=$bin\\fake_cmd.exe" "FAKE_CMD_SLEEP_MS=forever" --)
  helper_runs=()
  minimal_runs=()
  startup_runs=$((RUNS * 2))
  for i in $(seq "$startup_runs"); do
    for which in $( ((i % 2)) && echo "helper minimal" || echo "minimal helper"); do
      if [ "$which" = helper ]; then
        ms=$(bench startup "${launch[@]}" "$stw\\tools\\Update.exe" | field ms)
      else
        ms=$(bench startup "${launch[@]}" "$bin\\minimal_window.exe" | field ms)
      fi
      [ -n "$ms" ] || { echo "start-up: no window ($which)" >&2; exit 1; }
      record "startup run=$i $which ms=$ms"
      if [ "$which" = helper ]; then helper_runs+=("$ms"); else minimal_runs+=("$ms"); fi
    done
  done
  h=$(median "${helper_runs[@]}")
  m=$(median "${minimal_runs[@]}")
  r=$(ratio "$h" "$m")
  record "startup median helper=$h minimal=$m ratio=$r runs=$startup_runs"
  row "start-up to the window on screen" "helper/minimal = $r ($startup_runs runs)" "target <= 1.20: $(verdict "$r" 1.20)"
fi

# --- Size ---------------------------------------------------------------------
if wanted size; then
  size=$(stat -c %s "$build/Update.exe")
  minimal_size=$(stat -c %s "$tools/minimal_window.exe")
  record "size Update.exe=$size minimal_window.exe=$minimal_size"
  row "size of Update.exe" "$((size / 1024)) KB (minimal_window: $((minimal_size / 1024)) KB)" "target < 150 KB: $( [ "$size" -lt 153600 ] && echo met || echo MISSED)"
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
  for n in 100 10000; do
    [ -d "$work/n$n/pristine" ] || continue
    case_dir=$work/n$n
    restore_mem() { rm -rf "$case_dir/run"; cp -a "$case_dir/pristine" "$case_dir/run"; }
    before_each=restore_mem
    memory_of "helper-n$n" "$workw\\n$n\\run\\tools\\Update.exe"
    [ ! -e "$case_dir/run/app/Updata" ] || { echo "memory run n=$n did not apply" >&2; exit 1; }
    extra=$((memory_anon - minimal_anon))
    row "memory: helper, $n-file update" "RssAnon $memory_anon KB (+$extra KB), peak WS $memory_ws KB" "target < +1024 KB: $( [ "$extra" -lt 1024 ] && echo met || echo MISSED)"
  done
fi

# --- Summary ------------------------------------------------------------------
{
  echo
  echo "machine: $(nproc) cores, $(wine --version), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-44s %-34s %s\n' "figure" "median" "target"
  printf '%s\n' "${summary[@]}"
} | tee "$out/summary.txt"
echo "raw figures: $out/raw.txt"

#!/usr/bin/env bash
# A kill while XCOPY writes a file that must always start never leaves that
# file torn: through the real Update.exe, cmd.exe and XCOPY under Wine, a
# watcher freezes the copy (SIGSTOP) and kills the helper the moment the
# file in the install has a size that is neither version's, or, when it
# never has, the moment the copy ends (the interpreter, fake_cmd, then
# stays). The file must then hold the old version or the new one, byte for
# byte, and a main program must start.
# Cases: the main program (about 20 MB), the helper of a self-update, a DLL
# that the main program loads from its own folder.
#   torn.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run torn
passed=0
failed=0

new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  holders=()
  helper_dir=tools
  make_case_tree
  cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
}

# Polls the file's size in a tight loop while XCOPY runs. A size that is
# neither version's (or, with missing_counts, the name gone) stops this
# case's copy, found by its command line (XCOPY, and the case's own update
# folder), then kills the helper by its PID and the stopped copy after it;
# the copy's end (fake_cmd's mark) kills the helper alone. Prints what it
# saw.
watch_and_kill() {  # watch_and_kill FILE NEW_VERSION MISSING_COUNTS
  python3 - "$1" "$(stat -c %s "$1")" "$(stat -c %s "$2")" "$3" "$win\\" "$dir/copy.done" <<'EOF'
import os, signal, sys, time
path, old, new, missing_counts, case, done = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4] == "1", sys.argv[5], sys.argv[6]

def scan():
    helper, copy = [], []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if "XCOPY" in line.upper() and case + "app\\Updata" in line:
            copy.append(int(pid))
        elif line.startswith(case) and "Update.exe " in line + " ":
            helper.append(int(pid))
    return helper, copy

def kill(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass

deadline = time.time() + 90
seen = "nothing within 90 s"
known, scanned = [], 0.0
while time.time() < deadline:
    # The copy's processes, known beforehand so that the stop comes at once.
    if time.time() - scanned > 0.05:
        known, scanned = scan()[1], time.time()
    try:
        size = os.stat(path).st_size
    except FileNotFoundError:
        size = None
    if known and size not in (old, new) and (size is not None or missing_counts):
        kill(known, signal.SIGSTOP)
        helper, copy = scan()
        kill(copy, signal.SIGSTOP)
        kill(helper, signal.SIGKILL)
        seen = "%s (old %d, new %d); stopped %d copy processes, killed %d helper" % (
            "no file" if size is None else "%d bytes" % size, old, new, len(copy), len(helper))
        time.sleep(0.5)
        kill(copy, signal.SIGKILL)
        break
    if os.path.exists(done):
        helper, _ = scan()
        kill(helper, signal.SIGKILL)
        seen = "the copy ended, never another size; killed %d helper" % len(helper)
        break
print(seen)
EOF
}

# Runs the helper with fake_cmd as its interpreter, watches FILE (below the
# case) and checks that it holds OLD or NEW afterwards.
run_watched() {  # run_watched FILE OLD NEW MISSING_COUNTS
  local file=$1 old=$2 new=$3
  settings "安装目录=$win\\app" "是否运行主程序=否" "日志文件=$win\\${helper_dir//\//\\}\\update.log"
  ( cd "$dir" && exec timeout 120 wine "$build/run_env.exe" "TEST_INTERPRETER=$win\\fake_cmd.exe" \
      "FAKE_CMD_REAL=$E2E_REAL_CMD" "FAKE_CMD_SLEEP_MS=forever" "FAKE_CMD_SLEEP_IF=XCOPY" \
      "FAKE_CMD_DONE=$win\\copy.done" -- "$win\\${helper_dir//\//\\}\\Update.exe" >/dev/null 2>&1 ) &
  local launcher=$!
  echo "# $name: $(watch_and_kill "$dir/$file" "$new" "$4")"
  wait "$launcher" 2>/dev/null
  if same "$dir/$file" "$old"; then
    echo "# $name: $file holds the old version"
  elif same "$dir/$file" "$new"; then
    echo "# $name: $file holds the new version"
  else
    echo "# $name: $file holds $(stat -c %s "$dir/$file" 2>/dev/null || echo no) bytes: neither version"
  fi
  check "$file holds a whole version" sh -c "cmp -s '$dir/$file' '$old' || cmp -s '$dir/$file' '$new'"
}

starts() {  # the installed main program starts (from a folder without its DLL)
  rm -f "$dir/app/launched.txt"
  (cd "$run" && timeout 30 wine "$win\\app\\Update.exe" >/dev/null 2>&1)
  [ -s "$dir/app/launched.txt" ] && grep -q "${1:-}" "$dir/app/launched.txt"
}

not_starting() { ! starts; }

case_main_program() {
  new_case main_program
  cp "$dir/app/Update.exe" "$run/$name.old"
  { cat "$build/big_main.exe"; printf 'version 2'; } > "$dir/app/Updata/Update.exe"
  cp "$dir/app/Updata/Update.exe" "$run/$name.new"
  head -c 10000000 "$run/$name.new" > "$dir/app/Update.exe"
  check "the new main program cut short does not start" not_starting
  cp "$run/$name.old" "$dir/app/Update.exe"
  run_watched app/Update.exe "$run/$name.old" "$run/$name.new" 1
  check "the main program starts" starts
}

case_self_update() {
  new_case self_update
  helper_dir=app/updater
  mkdir -p "$dir/app/updater" "$dir/app/Updata/updater"
  mv "$dir/tools/Update.exe" "$dir/app/updater/Update.exe"
  cp "$dir/app/updater/Update.exe" "$run/$name.old"
  # Big enough to be caught, within what the helper reads whole (16 MB).
  { cat "$build/Update.exe"; head -c 12000000 /dev/zero | tr '\0' 'h'; } > "$dir/app/Updata/updater/Update.exe"
  cp "$dir/app/Updata/updater/Update.exe" "$run/$name.new"
  # The name is empty for an instant between the helper's two renames.
  run_watched app/updater/Update.exe "$run/$name.old" "$run/$name.new" 0
}

case_dll() {
  new_case dll
  cp "$build/dll_main.exe" "$dir/app/Update.exe"
  cp "$build/app_dep.dll" "$dir/app/app_dep.dll"
  { cat "$build/dll_main.exe"; printf 'version 2'; } > "$dir/app/Updata/Update.exe"
  cp "$build/app_dep_big.dll" "$dir/app/Updata/app_dep.dll"
  mv "$dir/app/app_dep.dll" "$run/app_dep.aside"
  check "without its DLL the main program does not start" not_starting
  head -c 2000000 "$build/app_dep_big.dll" > "$dir/app/app_dep.dll"
  check "with its DLL cut short the main program does not start" not_starting
  mv "$run/app_dep.aside" "$dir/app/app_dep.dll"
  check "the main program starts before the update" starts 'dep=1'
  run_watched app/app_dep.dll "$build/app_dep.dll" "$build/app_dep_big.dll" 1
  check "the main program starts with its DLL" starts 'dep='
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(main_program self_update dll)
for c in "${cases[@]}"; do "case_$c"; done
echo "torn e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

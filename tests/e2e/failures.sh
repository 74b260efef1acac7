#!/usr/bin/env bash
# Updates that cannot go through as planned, through the real Update.exe
# under Wine, with the log on: a main program or a plugin that never lets
# go of its file, a file held only while the first copy runs, a close
# confirmed while the helper waits and while the copy runs, an install
# directory on a volume that is full or fills up during the copy, refusals
# with a read-only update list that must stay read-only. Each case
# ends with exit code 0, a log in code page 936 with CR LF whose last line is
# the case's, and one of:
#   refused    the box; nothing in the install changed, the config byte for
#              byte as before, the update folder whole; the old version started
#   kept       the copy failed: the box; the config as before, the update
#              folder whole; the main program started
#   applied    no box; every file of the update in the install, the version
#              written, the update folder removed; the new version started
#   cancelled  the close confirmed, no box; nothing in the install changed,
#              the config as before, the update folder whole; nothing started
#   failures.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run failures
mounts=()
# The small volumes go before the run's folder is removed.
trap 'unmount; rm -rf "$run"; stop_own_display' EXIT
passed=0
failed=0

# A case: the helper in tools/, the installed program in app/ ("version 1"),
# the update in app/Updata ("version 2"), the log in log.txt. A setup may
# move the update ($update is where it is), change $entries, hold files,
# start triggers, set an interpreter or a moment to close the helper at.
new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  update="$dir/app/Updata"
  entries=("安装目录=$win\\app" "日志文件=$win\\log.txt")
  interpreter=""
  interpreter_ms=0
  close_when=""
  why=""
  holders=()
  make_case_tree
}

# The update outside the install directory, so that only the install is on
# the case's small volume.
update_beside() {
  mv "$dir/app/Updata" "$dir/Updata"
  update="$dir/Updata"
  entries+=("升级文件夹=$win\\Updata")
}


# trigger PATH_BELOW_CASE TEXT UNTIL [fill]: once the log holds TEXT, a new
# file at PATH is created and held (see log_trigger.cpp); its report in
# $run/$name.trigger.
trigger() {
  local path=$1 text=$2 until=$3
  shift 3
  wine "$build/log_trigger.exe" "$win\\log.txt" "$text" "$(winpath "$path")" "$until" "$@" \
    > "$run/$name.trigger" 2>/dev/null &
  holders+=($!)
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.trigger" 2>/dev/null && return 0; sleep 0.1; done
  echo "# $name: the trigger did not start within 30 s"
}
triggered() { grep -q '^ok - held' "$run/$name.trigger"; }

interpreter() {  # interpreter MILLISECONDS: the system's cmd.exe for this case, the test's slow one
  interpreter="$win\\fake_cmd.exe"
  interpreter_ms=$1
  # Once per case: a second helper of the case may be starting this copy,
  # and a program rewritten while Wine loads it crashes.
  [ -f "$dir/fake_cmd.exe" ] || cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
}

log_text() { { iconv -f GBK -t UTF-8 < "$dir/log.txt"; } 2>/dev/null | tr -d '\r'; }
log_has() { log_text | grep -q "$1"; }
log_lacks() { ! log_has "$1"; }
log_count() { log_text | grep -c "$1"; }
last_line() { log_text | tail -n 1; }
log_well_formed() {  # code page 936, every line ended by CR LF, no other CR or LF
  local lf cr crlf
  lf=$(tr -cd '\n' < "$dir/log.txt" | wc -c)
  cr=$(tr -cd '\r' < "$dir/log.txt" | wc -c)
  crlf=$(grep -c $'\r$' "$dir/log.txt")
  [ "$lf" -gt 0 ] && [ "$lf" = "$cr" ] && [ "$lf" = "$crlf" ] &&
    [ "$(tail -c 2 "$dir/log.txt" | od -An -tx1 | tr -d ' ')" = 0d0a ] &&
    iconv -f GBK -t UTF-8 < "$dir/log.txt" >/dev/null 2>&1
}
last_line_is() { [[ "$(last_line)" == $1 ]]; }  # a pattern

under() { [[ $1 =~ ^[0-9]+ ]] && [ "${1%.*}" -lt "$2" ]; }  # under SECONDS LIMIT
seconds_since() {  # seconds_since START_NS: with one decimal
  local tenths=$((($(date +%s%N) - $1) / 100000000))
  echo "$((tenths / 10)).$((tenths % 10))"
}
# When the log shows the check of the files: the moment the helper decided,
# seen from outside (its box comes later: under Xvfb, without a window
# manager, Wine waits 2 s in vain for each hidden window to be withdrawn).
watch_decision() {  # watch_decision START_NS PID
  while kill -0 "$2" 2>/dev/null; do
    if log_has '^预检='; then seconds_since "$1" > "$run/$name.decided"; return; fi
    sleep 0.1
  done
}

# Runs the helper with the error box answerer beside it and, when the case
# has a moment to close at ($close_when, a command), the close confirmer:
# $status, $box (yes/no), $closed (yes/no), $took and $decided (seconds to
# the end and to the check of the files, one decimal; "none" without one).
helper() {
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  local answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  local start
  start=$(date +%s%N)
  if [ -n "$interpreter" ]; then
    ( cd "$dir" && exec timeout 90 wine "$build/run_env.exe" "TEST_INTERPRETER=$interpreter" \
        "FAKE_CMD_LOG=$win\\cmd.log" "FAKE_CMD_SLEEP_MS=$interpreter_ms" -- "$win\\tools\\Update.exe" \
        >/dev/null 2>&1 ) &
  else
    ( cd "$dir" && exec timeout 90 wine "$win\\tools\\Update.exe" >/dev/null 2>&1 ) &
  fi
  local running=$!
  watch_decision "$start" "$running" &
  local watcher=$!
  closed=no
  if [ -n "$close_when" ]; then
    for _ in $(seq 600); do $close_when && break; kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
    if $close_when; then
      timeout 150 wine "$build/ui_tool.exe" close-confirm "$win\\" 2>/dev/null | tr -d '\r' > "$run/$name.close"
      grep -q '^ok - box answered' "$run/$name.close" && closed=yes
    else
      echo "# $name: the moment to close never came"
    fi
  fi
  wait "$running"
  status=$?
  took=$(seconds_since "$start")
  wait "$watcher"
  decided=$(cat "$run/$name.decided" 2>/dev/null || echo none)
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
}
let_go() {  # ends the case's holders and triggers
  local holder
  for holder in "${holders[@]}"; do kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; done
  holders=()
}

# Names, kinds, sizes and bytes below a folder; the main program's record
# and the holders' markers left out, and the size of a folder (on tmpfs it
# grows with each name in it).
fingerprint() {
  (cd "$1" 2>/dev/null || exit
   find . \( -name launched.txt -o -name '*.held' \) -prune -o -type d -printf '%p %y\n' -o \
     -printf '%p %y %s\n' | LC_ALL=C sort
   find . \( -name launched.txt -o -name '*.held' \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r md5sum)
}
started() {  # its record exists: on a full volume it may stay empty
  for _ in $(seq 300); do [ -e "$dir/app/launched.txt" ] && return 0; sleep 0.1; done
  return 1
}
version_launched() { launched && [ "$(tail -c 9 "$dir/app/Update.exe")" = "version $1" ]; }
# The case's Windows processes (their command lines name its folder).
case_processes() { pgrep -f "$(basename "$run")\\\\$name\\\\"; }
no_case_processes() {
  for _ in $(seq 100); do [ -z "$(case_processes)" ] && return 0; sleep 0.1; done
  return 1
}

# A small volume (tmpfs) of SIZE in place of the install directory, its
# files kept; false, with $why, where this machine does not allow it.
small_volume() {  # small_volume SIZE
  why=""
  mv "$dir/app" "$dir/app.files"
  mkdir "$dir/app"
  local out
  if ! out=$(mount -t tmpfs -o "size=$1" tmpfs "$dir/app" 2>&1); then
    why="mount -t tmpfs: ${out:-failed}"
    rmdir "$dir/app"
    mv "$dir/app.files" "$dir/app"
    return 1
  fi
  mounts+=("$dir/app")
  cp -a "$dir/app.files/." "$dir/app/"
  rm -rf "$dir/app.files"
}
unmount() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m"; done
  mounts=()
}
free_bytes() { df -B1 --output=avail "$1" | tail -n 1 | tr -d ' '; }

# --- the cases' setups -------------------------------------------------------

# The main program never exits: its file is held past the budget.
setup_main_never_exits() {
  hold app/Update.exe 45000 read
}
setup_plugin_held() {  # a plugin host keeps a DLL of the install open
  printf 'plugin 1' > "$dir/app/plugin.dll"
  printf 'plugin 2, longer' > "$update/plugin.dll"
  hold app/plugin.dll 45000 read
}
# A file that did not exist when the files were checked is created and held
# as the first copy runs, and let go when that try has failed. XCOPY copies
# a folder's files before its subfolders: the many files at the top give
# the trigger time to take the new file in late/ first.
setup_held_during_copy() {
  local i
  for i in $(seq 300); do printf '%s' "$i" > "$update/top_$i.txt"; done
  mkdir -p "$update/late"
  printf 'created by the update' > "$update/late/held.dat"
  trigger app/late/held.dat "复制=" "未到达="
}
setup_close_during_wait() {  # closed while the main program still holds its file
  hold app/Update.exe 20000 read
  close_when=waiting_for_main
}
waiting_for_main() { log_has '^COMSPEC='; }
setup_close_during_copy() {  # closed while the (slow) interpreter runs
  interpreter 60000
  close_when=copy_running
}
copy_running() {  # and what the process check sees then
  [ -s "$dir/cmd.log" ] && running_then=$(case_processes | xargs -r ps -o args= -p)
}
# The install on a volume that is nearly full: the update does not fit.
setup_full_disk() {
  update_beside
  head -c 2000000 /dev/urandom > "$update/data/new.bin"
  small_volume 4m || return 1
  head -c $(($(free_bytes "$dir/app") - 1500000)) /dev/zero > "$dir/app/filler.bin"
  echo "# $name: $(free_bytes "$dir/app") bytes free for 2 MB of new files"
}
# The update fits when the files are checked; then someone fills the volume
# as the copy starts (XCOPY writes the new file in sub/ after the top files).
setup_disk_fills_during_copy() {
  update_beside
  local i
  for i in $(seq 300); do
    printf '%s' "$i" > "$update/top_$i.txt"
    printf '%s' "$((i + 1000))" > "$dir/app/top_$i.txt"  # the same size: no new room
  done
  mkdir -p "$update/sub"
  head -c 2000000 /dev/urandom > "$update/sub/new.bin"
  small_volume 8m || return 1
  echo "# $name: $(free_bytes "$dir/app") bytes free for 2 MB of new files"
  trigger app/filler.bin "复制=" "结果=" fill
}

# A refused run changes nothing, not even the read-only attribute of the
# update's list (under Wine a read-only file is one without write bits).
# The listing keeps names, modes, sizes and times, the main program's
# record and the block counts left out.
listing() {
  LC_ALL=C ls -lR --time-style=full-iso "$dir/app" "$update" | grep -v -e 'launched\.txt$' -e '^total '
}
read_only_list() {
  chmod a-w "$update/UpList.ini"
  listing_before=$(listing)
}
wine_read_only() {  # wine_read_only PATH_BELOW_CASE: ATTRIB shows R
  wine cmd /c attrib "$(winpath "$1")" 2>/dev/null | tr -d '\r' | sed 's/[A-Z]:\\.*//' | grep -q R
}
setup_list_read_only_percents() {  # two "%" in the update folder's name: refused
  mv "$dir/app/Updata" "$dir/Up%da%ta"
  update="$dir/Up%da%ta"
  entries+=("升级文件夹=$win\\Up%da%ta")
  read_only_list
}
verify_read_only_list() {
  check "UpList.ini is still read-only" [ "$(stat -c %a "$update/UpList.ini")" = 444 ]
  check "and Wine still shows it read-only" wine_read_only "${update#"$dir/"}/UpList.ini"
  check "every name, mode, size and time as before" [ "$(listing)" = "$listing_before" ]
  [ "$(listing)" = "$listing_before" ] || diff <(echo "$listing_before") <(listing) | sed 's/^/# /'
}
verify_list_read_only_percents() { verify_read_only_list; }

# --- the cases' own checks ---------------------------------------------------

verify_main_never_exits() {
  check "it waited the whole budget for the main program" log_has '^等待=\(29[5-9]\|30[0-9]\)[0-9][0-9]毫秒 '
  check "and gave up then (after $decided s)" under "$decided" 35
  check "it tried to start the main program" log_has '^启动="'
}
verify_plugin_held() {
  check "it did not wait for the main program" log_lacks '^等待=[0-9]\{4,\}毫秒'
  check "the check of the files waited out the budget" log_has '^预检=文件被占用:plugin.dll 等待\(29[5-9]\|30[0-9]\)[0-9][0-9]毫秒'
  echo "# $name: the helper gave up after $decided s and ended after $took s"
  check "one budget of 30 s, not two (gave up after $decided s)" under "$decided" 35
  check "it ended soon after (${took} s)" under "$took" 40
}
verify_held_during_copy() {
  check "the trigger held the new file before XCOPY reached it" triggered
  triggered || sed 's/^/# trigger: /' "$run/$name.trigger"
  check "the first try did not arrive at the held file" log_has '^未到达=late\\held.dat:'
  echo "# $name: $(log_count '^复制=') copy tries"
  check "and a later try applied it" [ "$(log_count '^复制=')" -ge 2 ]
}
verify_close_during_wait() {
  check "the close was confirmed" [ "$closed" = yes ]
  check "it ended at once, not when the main program let go (${took} s)" under "$took" 15
  check "the close came during the wait: no check of the files, no version" log_lacks '^预检=\|^版本号='
}
verify_close_during_copy() {
  check "the close was confirmed" [ "$closed" = yes ]
  check "the version was written" log_has '^版本号=2.0'
  check "the copy had started" grep -q XCOPY "$dir/cmd.log"
  check "the interpreter was seen running before the close" grep -q 'fake_cmd\.exe' <<< "${running_then:-}"
  check "no process of the case is left (the interpreter is stopped)" no_case_processes
  case_processes | while read -r pid; do echo "# $name: left running: $(ps -o args= -p "$pid")"; done
  check "it ended long before the interpreter would have (${took} s)" under "$took" 30
}
verify_full_disk() {
  check "the check of the files found too little room" log_has '^预检=磁盘空间不足'
}
verify_disk_fills_during_copy() {
  check "the check of the files passed" log_has '^预检=通过'
  check "the volume was filled as the copy started" triggered
  sed -n 's/^# filled/# '"$name"': filled/p' "$run/$name.trigger"
  check "every try ran (three)" [ "$(log_count '^复制=')" = 3 ]
}

# --- the table ---------------------------------------------------------------

run_case() {  # run_case NAME OUTCOME LAST_LINE (a pattern)
  new_case "$1"
  local outcome=$2 last=$3
  if ! "setup_$name"; then
    let_go
    echo "# $name: skipped: $why"
    return
  fi
  settings "${entries[@]}"
  copy="$run/$name.copy"
  cp -a "$update/." "$copy"
  cp "$dir/app/Config.ini" "$run/$name.config"
  install_before=$(fingerprint "$dir/app")
  local update_before
  update_before=$(fingerprint "$update")
  helper
  echo "# $name: exit $status, box $box, $took s; log: $(last_line)"
  check "exit code 0" [ "$status" = 0 ]
  check "the log is code page 936 with CR LF" log_well_formed
  check "the log ends with $last" last_line_is "$last"
  case $outcome in
    refused | kept)
      check "the error box was shown" [ "$box" = yes ]
      ;;
    applied | cancelled)
      check "no error box" [ "$box" = no ]
      ;;
  esac
  case $outcome in
    refused | cancelled)
      check "nothing in the install directory changed" [ "$(fingerprint "$dir/app")" = "$install_before" ]
      ;;
  esac
  case $outcome in
    refused | kept | cancelled)
      check "the config is as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
      check "the update folder is whole" [ "$(fingerprint "$update")" = "$update_before" ]
      ;;
  esac
  case $outcome in
    refused) check "the old version was started" version_launched 1 ;;
    kept)
      check "the config's copy is gone (put back by a rename)" [ ! -e "$dir/app/Config.ini.~old" ]
      check "the main program was started" started
      ;;
    applied)
      check "every file of the update arrived" applied
      check "the version is written, the rest of the config kept" version_written
      check "the update folder is removed" [ ! -e "$update" ]
      check "the new version was started" version_launched 2
      ;;
    cancelled)
      sleep 2
      check "nothing was started" [ ! -e "$dir/app/launched.txt" ]
      ;;
  esac
  if declare -F "verify_$name" >/dev/null; then "verify_$name"; fi
  let_go
  unmount
}

table=(
  "main_never_exits refused 结果=失败:文件被占用:Update.exe"
  "plugin_held refused 结果=失败:文件被占用:plugin.dll"
  "held_during_copy applied 结果=成功"
  "close_during_wait cancelled 结果=已取消"
  "close_during_copy cancelled 结果=已取消"
  "full_disk refused 结果=失败:磁盘空间不足"
  "disk_fills_during_copy kept 结果=失败:文件未到达*"
  "list_read_only_percents refused 结果=失败:值含引号或两个%"
)
for row in "${table[@]}"; do
  read -r case_name outcome last <<< "$row"
  if [ $# = 0 ] || [[ " $* " == *" $case_name "* ]]; then run_case "$case_name" "$outcome" "$last"; fi
done
echo "failures e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

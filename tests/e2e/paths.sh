#!/usr/bin/env bash
# Paths and files that are not what they seem, through the real Update.exe
# under Wine: links that lead back to the install, names that the helper's
# code page cannot spell or that end in a trail byte 0x5C, values with a NUL,
# files that are held or only look copied, paths over 260 characters, a
# settings file too big to read. Each case ends with exit code 0 and one of:
#   refused   the box; nothing in the install changed, the config byte for
#             byte as before, the update folder whole; the old version started
#   kept      the copy failed: the box; the config as before, the update
#             folder whole; the main program started
#   applied   no box; every file of the update in the install, the version
#             written, the update folder removed; the main program started
#   other     only the case's own checks (verify_NAME)
#   paths.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run paths
passed=0
failed=0

# A case: the helper in tools/, the installed program in app/ ("version 1"),
# the update in app/Updata ("version 2"). A setup may move the update
# ($update is where it is), change $entries, hold files or set an
# interpreter.
new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  update="$dir/app/Updata"
  entries=("安装目录=$win\\app")
  raw_settings=""
  interpreter=""
  holders=()
  helper_dir=tools
  overrides=""
  make_case_tree
}


interpreter() {  # the system's cmd.exe for this case: fake_cmd, which copies nothing
  interpreter="$win\\fake_cmd.exe"
  # Once per case: a second helper of the case may be starting this copy,
  # and a program rewritten while Wine loads it crashes.
  [ -f "$dir/fake_cmd.exe" ] || cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
}

# Runs the helper with the box answerer beside it: $status, $box (yes/no).
helper() {
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  local answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  if [ -n "$interpreter" ]; then
    ( cd "$dir" && timeout 90 wine "$build/run_env.exe" "TEST_INTERPRETER=$interpreter" \
        "TEST_INTERPRETER_LOG=$win\\cmd.log" "FAKE_CMD_SLEEP_MS=0" -- "$win\\${helper_dir//\//\\}\\Update.exe" >/dev/null 2>&1 )
  else
    ( cd "$dir" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES${overrides:+;$overrides}" \
        timeout 90 wine "$win\\${helper_dir//\//\\}\\Update.exe" >/dev/null 2>&1 )
  fi
  status=$?
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
  local holder
  for holder in "${holders[@]}"; do kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; done
}

# Names, kinds, sizes and bytes below a folder (followed if it is a link);
# the main program's record and the holders' markers left out.
fingerprint() {
  (cd "$1" 2>/dev/null || exit
   find . \( -name launched.txt -o -name '*.held' \) -prune -o -printf '%p %y %s\n' | LC_ALL=C sort
   find . \( -name launched.txt -o -name '*.held' \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r md5sum)
}
old_version_launched() { launched && [ "$(tail -c 9 "$dir/app/Update.exe")" = "version 1" ]; }

# --- the cases' setups -------------------------------------------------------

setup_alias_install() {  # the update folder is a link to the install directory
  ln -s app "$dir/alias"
  update="$dir/alias"
  entries+=("升级文件夹=$win\\alias")
}
setup_alias_above() {  # a link to the folder that holds app/ and tools/
  ln -s "$name" "$run/${name}_link"
  update="$run/${name}_link"
  entries+=("升级文件夹=$runw\\${name}_link")
}
setup_config_no_delete_share() {  # the config cannot be replaced in one step
  hold app/Config.ini 120000 rw
}
setup_update_is_helper_folder() {
  update="$dir/tools"
  entries+=("升级文件夹=$win\\tools")
}
# The config cannot be read while the helper starts; the main program lets
# go of its file only after the config is free again, so that whatever the
# helper does after a failed copy meets a config that it can change; and the
# copy fails.
setup_config_unreadable() {
  hold app/data/big.dat 60000 read
  hold app/Update.exe 10000 read
  hold app/Config.ini 5000 none
}
setup_non_936_folder_held() {
  mkdir -p "$update/가" "$dir/app/가"
  printf 'new in a Hangul folder' > "$update/가/x.dat"
  printf 'old in a Hangul folder' > "$dir/app/가/x.dat"
  hold app/가/x.dat 60000 read
}
setup_trail_byte_name() {  # 誠 is D5 5C in code page 936
  mv "$update" "$dir/app/升级誠"
  update="$dir/app/升级誠"
  entries+=("升级文件夹=$win\\app\\升级誠")
}
setup_trail_byte_name_recorded() {
  setup_trail_byte_name
  interpreter
}
setup_nul_in_value() {  # the value ends at the NUL
  mv "$update" "$dir/app/Up"
  update="$dir/app/Up"
  marker="nul_marker_$RANDOM$RANDOM.txt"
  printf 'marker' > "$update/$marker"
  { gbk "[目录]"; printf '\r\n'; gbk "安装目录=$win\\app"; printf '\r\n'
    gbk "升级文件夹=$win\\app\\Up"; printf '\0data\r\n'; } > "$dir/tools/Update.ini"
  raw_settings=1
}
setup_non_936_names() {
  printf 'Hangul ga' > "$update/가.txt"
  printf 'Hangul na, longer' > "$update/나.txt"  # another size: a shared "?" name would not pass
}
setup_link_inside_update() {
  mkdir -p "$dir/outside/deep"
  printf 'outside 1' > "$dir/outside/one.txt"
  printf 'outside 2' > "$dir/outside/deep/two.txt"
  ln -s ../../outside "$update/linked"
  outside_before=$(fingerprint "$dir/outside")
}
setup_long_paths() {
  local rel=data i
  for i in 1 2 3 4 5; do rel="$rel/folder_with_a_rather_long_name_to_pass_the_limit_number_$i"; done
  mkdir -p "$update/$rel"
  long_file="$rel/the_file_at_the_bottom_of_the_tree.txt"
  printf 'deep down' > "$update/$long_file"
  local path
  path=$(winpath "app/Updata/$long_file")
  echo "# $name: the deepest file's Windows path has ${#path} characters"
}
setup_hidden_config() {  # a hidden config, and a hidden leftover of a killed write
  printf 'left over' > "$dir/app/Config.ini.~new"
  wine cmd /c "attrib +h $win\\app\\Config.ini" >/dev/null 2>&1
  wine cmd /c "attrib +h $win\\app\\Config.ini.~new" >/dev/null 2>&1
}
verify_hidden_config() {
  check "the config stays hidden" sh -c "wine cmd /c 'attrib $win\\app\\Config.ini' 2>/dev/null | grep -q '  H  '"
}
setup_huge_settings() {
  settings "安装目录=$win\\app"
  truncate -s 1900M "$dir/tools/Update.ini"
  raw_settings=1
}

setup_dot_link_outside() {  # Wine counts a dot-named entry as hidden
  setup_link_inside_update
  mv "$update/linked" "$update/.linked"
}
log_at() { entries+=("日志文件=$(winpath "$1")"); }
setup_log_in_update() { log_at app/Updata/update.log; }
setup_log_on_data() {
  head -c 400000 /dev/urandom > "$dir/app/data/user.dat"
  cp "$dir/app/data/user.dat" "$run/$name.user"
  log_at app/data/user.dat
}
setup_log_on_config() { log_at app/Config.ini; }
# The log only as the helper's own file: never through a link at its name
# or among its folders, and cut past its bound without the fixed temporary
# name that a planted link could hold.
setup_log_link_outside() {
  mkdir -p "$dir/outside"
  : > "$dir/outside/empty.log"
  ln -s ../outside/empty.log "$dir/tools/update.log"
  log_at tools/update.log
}
setup_log_link_dangling() {
  mkdir -p "$dir/outside"
  ln -s ../outside/missing.log "$dir/tools/update.log"
  log_at tools/update.log
}
setup_log_in_linked_folder() {
  mkdir -p "$dir/outside"
  ln -s outside "$dir/logs"
  log_at logs/update.log
}
nothing_outside() { [ -z "$(find "$dir/outside" -mindepth 1)" ]; }
verify_log_link_outside() {
  check "the linked file outside stays empty" [ ! -s "$dir/outside/empty.log" ]
  check "the link is still a link" [ -L "$dir/tools/update.log" ]
}
verify_log_link_dangling() { check "no file was made at the link's target" [ ! -e "$dir/outside/missing.log" ]; }
verify_log_in_linked_folder() { check "nothing was written behind the folder link" nothing_outside; }
setup_log_planted_new() {
  local i
  for i in $(seq 6000); do
    gbk "开始=2026-01-01 00:00:00 run $i"; printf '\r\nline of run %s, padded to make the log long\r\n' "$i"
  done > "$dir/tools/update.log"
  printf 'victim bytes' > "$dir/victim.dat"
  cp "$dir/victim.dat" "$run/$name.victim"
  ln -s ../victim.dat "$dir/tools/update.log.~new"
  log_size_before=$(stat -c %s "$dir/tools/update.log")
  log_at tools/update.log
}
verify_log_planted_new() {
  check "the planted link's target keeps its bytes" same "$run/$name.victim" "$dir/victim.dat"
  check "the planted link is still a link" [ -L "$dir/tools/update.log.~new" ]
  check "the log was cut" [ "$(stat -c %s "$dir/tools/update.log")" -lt "$log_size_before" ]
  check "the cut log is a file, not a link" [ ! -L "$dir/tools/update.log" ]
  check "the run was logged" log_says "$dir/tools/update.log" '^结果=成功$'
  check "no temporary file left" [ -z "$(find "$dir/tools" -name 'update.log.~new?*')" ]
}
# Started elevated, the helper loads no DLL from its own folder. Wine loads
# its builtin DLLs first, so the override makes it take a DLL found beside
# the program as Windows does for one that is not a known DLL.
setup_planted_dll() {
  cp "$build/planted_dll.dll" "$dir/tools/uxtheme.dll"
  overrides="uxtheme=n,b"
  log_at tools/update.log
}
verify_planted_dll() { check "the planted uxtheme.dll was not loaded" [ ! -e "$dir/tools/uxtheme.dll.loaded" ]; }
setup_config_in_shipped_folder() {  # no conf\ before the copy: the entry cannot be written
  mkdir -p "$update/conf"
  printf 'shipped' > "$update/conf/readme.txt"
  entries+=("配置文件名=conf\\app.ini")
}
# The helper in the install's updater\, the install spelled through a link,
# and the update shipping a new helper.
setup_self_update_linked_install() {
  helper_dir=app/updater
  mkdir -p "$dir/app/updater" "$update/updater"
  mv "$dir/tools/Update.exe" "$dir/app/updater/Update.exe"
  { cat "$build/Update.exe"; printf 'new helper'; } > "$update/updater/Update.exe"
  ln -s app "$dir/applink"
  entries=("安装目录=$win\\applink" "升级文件夹=$win\\applink\\Updata")
  log_at app/updater/update.log
}
setup_held_same_metadata() {  # a held file that only looks like the update's
  head -c 300000 /dev/urandom > "$dir/app/data/big.dat"
  touch -r "$update/data/big.dat" "$dir/app/data/big.dat"
  hold app/data/big.dat 60000 read
  log_at tools/update.log
}

# --- the cases' own checks ---------------------------------------------------

verify_trail_byte_name_recorded() {
  check "the box (the recording interpreter copies nothing)" [ "$box" = yes ]
  # The line as the system's cmd.exe (the stand-in) got it, whole.
  local expected="\"C:\\windows\\system32\\cmd.exe\" /D /V:OFF /C XCOPY \"$win\\app\\升级誠\" \"$win\\app\" /Y /R /C /E"
  local line found=no
  while IFS= read -r line; do
    [[ $line == "cmdline: $expected" ]] && found=yes
  done < <(tr -d '\r' < "$dir/cmd.log" 2>/dev/null)
  check "XCOPY got both folders quoted, no backslash before a quote" [ "$found" = yes ]
  [ "$found" = yes ] || echo "# $name: the interpreter was called as: $(grep cmdline "$dir/cmd.log" 2>/dev/null | tr -d '\r')"
}
verify_nul_in_value() {
  local strays
  strays=$(find "$WINEPREFIX/drive_c/windows" -name 'nul_marker_*' 2>/dev/null)
  check "nothing was copied into the Windows folder" [ -z "$strays" ]
  [ -z "$strays" ] || { echo "# $name: found $strays"; rm -f $strays; }
}
verify_link_inside_update() {
  check "every file behind the link survives with its bytes" [ "$(fingerprint "$dir/outside")" = "$outside_before" ]
  check "the rest of the update is applied" applied
}
in_install_or_update() { same "$copy/$1" "$dir/app/$1" || same "$copy/$1" "$update/$1"; }
verify_dot_link_outside() {
  verify_link_inside_update
  check "the update folder is kept (the removal would follow the link)" [ -d "$update" ]
}
update_gone() { [ ! -e "$update" ] && [ ! -e "$update.~del" ]; }
no_log_in_install() { [ -z "$(find "$dir/app" -iname 'update.log')" ]; }
verify_log_in_update() { check "no log was written into the update or the install" no_log_in_install; }
verify_log_on_data() { check "the data file keeps every byte" same "$run/$name.user" "$dir/app/data/user.dat"; }
verify_log_on_config() {
  { cat "$run/$name.config"; gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n'; } > "$run/$name.expected"
  check "only the version entry was added to the config" same "$run/$name.expected" "$dir/app/Config.ini"
}
verify_config_in_shipped_folder() {
  check "no error box" [ "$box" = no ]
  check "every file of the update arrived" applied
  check "the update folder is removed" [ ! -e "$update" ]
  check "the main config is untouched" same "$run/$name.config" "$dir/app/Config.ini"
}
log_says() { iconv -f GBK -t UTF-8 < "$1" | tr -d '\r' | grep -q -- "$2"; }
verify_self_update_linked_install() {
  check "no error box" [ "$box" = no ]
  check "applied without the 30 s wait" [ "$took" -lt 25 ]
  check "every file of the update arrived, the new helper too" applied
  check "the running helper was moved aside" log_says "$dir/app/updater/update.log" '^本程序=移开'
  check "the update folder is removed" [ ! -e "$update" ]
}
verify_held_same_metadata() {
  check "the log names the held file" log_says "$dir/tools/update.log" '^结果=失败:文件被占用:data\\big.dat$'
}
verify_config_no_delete_share() {
  check "no error box" [ "$box" = no ]
  check "every file of the update arrived" applied
  check "the config is as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
  check "the update folder is removed" [ ! -e "$update" ]
}
verify_long_paths() {
  check "the deepest file is in the install or still in the update" in_install_or_update "$long_file"
  local f lost=0
  while IFS= read -r -d '' f; do in_install_or_update "$f" || lost=$((lost + 1)); done \
    < <(cd "$copy" && find . -type f -print0)
  check "no file of the update is lost" [ "$lost" = 0 ]
}
verify_huge_settings() {
  check "the box (no install directory)" [ "$box" = yes ]
  check "nothing in the install directory changed" [ "$(fingerprint "$dir/app")" = "$install_before" ]
  sleep 2
  check "nothing was started" [ ! -e "$dir/app/launched.txt" ]
}

# --- the table ---------------------------------------------------------------

run_case() {  # run_case NAME OUTCOME
  new_case "$1"
  local outcome=$2
  "setup_$name"
  [ -n "$raw_settings" ] || settings "${entries[@]}"
  copy="$run/$name.copy"
  cp -a "$update/." "$copy"
  cp "$dir/app/Config.ini" "$run/$name.config"
  install_before=$(fingerprint "$dir/app")
  local update_before
  update_before=$(fingerprint "$update")
  local start=$SECONDS
  helper
  took=$((SECONDS - start))
  echo "# $name: exit $status, box $box, $took s"
  check "exit code 0" [ "$status" = 0 ]
  case $outcome in
    refused | kept)
      check "the error box was shown" [ "$box" = yes ]
      if [ "$outcome" = refused ]; then
        check "nothing in the install directory changed" [ "$(fingerprint "$dir/app")" = "$install_before" ]
      fi
      check "the config is as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
      [ -e "$dir/app/Config.ini" ] || echo "# $name: Config.ini is gone"
      check "the update folder is whole" [ "$(fingerprint "$update")" = "$update_before" ]
      if [ "$outcome" = refused ]; then
        check "the old version was started" old_version_launched
      else
        check "the main program was started" launched
      fi
      ;;
    applied)
      check "no error box" [ "$box" = no ]
      check "every file of the update arrived" applied
      check "the version is written, the rest of the config kept" version_written
      check "the update folder is removed, also where it was put to be removed" update_gone
      check "the main program was started" launched
      ;;
  esac
  if declare -F "verify_$name" >/dev/null; then "verify_$name"; fi
}

table=(
  "alias_install refused"
  "alias_above refused"
  "config_no_delete_share other"
  "update_is_helper_folder refused"
  "config_unreadable kept"
  "held_same_metadata refused"
  "non_936_folder_held kept"
  "trail_byte_name_recorded other"
  "trail_byte_name applied"
  "nul_in_value applied"
  "non_936_names applied"
  "link_inside_update other"
  "long_paths other"
  "hidden_config applied"
  "huge_settings other"
  "dot_link_outside other"
  "log_in_update applied"
  "log_on_data applied"
  "log_on_config applied"
  "log_link_outside applied"
  "log_link_dangling applied"
  "log_in_linked_folder applied"
  "log_planted_new applied"
  "planted_dll applied"
  "config_in_shipped_folder other"
  "self_update_linked_install other"
)
for row in "${table[@]}"; do
  read -r case_name outcome <<< "$row"
  if [ $# = 0 ] || [[ " $* " == *" $case_name "* ]]; then run_case "$case_name" "$outcome"; fi
done
echo "paths e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

#!/usr/bin/env bash
# Hostile and broken settings and update folders, each through the real
# Update.exe: it never crashes, deletes nothing outside the update, loses
# nothing, and gives the outcome promised for that input.
#   bad_input.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
begin_e2e_run bad

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
entries() { gbk "[目录]"; printf '\r\n'; for e in "$@"; do gbk "$e"; printf '\r\n'; done; }

# A case: $dir/tools (the helper), $dir/app (the install, with the update in
# app/Updata) and $dir/outside, which nothing may touch.
new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  mkdir -p "$dir/tools" "$dir/app/Updata/sub" "$dir/outside/deep"
  cp "$build/Update.exe" "$dir/tools/Update.exe"
  printf 'old' > "$dir/app/data.txt"
  printf '[main]\r\nname=demo\r\n' > "$dir/app/Config.ini"
  printf 'new' > "$dir/app/Updata/data.txt"
  printf 'new sub' > "$dir/app/Updata/sub/more.txt"
  printf 'keep me' > "$dir/outside/deep/sentinel.txt"
  settings=("安装目录=$win\\app" "是否运行主程序=否")
  helper_path="$win\\tools\\Update.exe"
  update_dir="$dir/app/Updata"
}

fingerprint() { (cd "$1" && find . -printf '%P %y %s\n' -type f -exec md5sum {} + | sort); }

# Runs the case and prints one row: exit code, box, install, update folder.
rows=()
failures=0
run_case() {  # run_case EXPECTED  (success | refused | not-configured)
  local expected=$1
  [ -n "${settings_file:-}" ] || entries "${settings[@]}" > "$dir/tools/Update.ini"
  settings_file=""
  local outside_before update_before install_before
  outside_before=$(fingerprint "$dir/outside")
  update_before=$(fingerprint "$update_dir" 2>/dev/null)
  install_before=$(cd "$dir/app" && find . -path ./Updata -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
  # The box answerer must run before the helper starts; a Wine program can
  # hang in its own start-up on a loaded machine, so it gets three tries.
  # It is ended by its own PID: bad_input_zh and bad_input_C run side by
  # side with the same case names.
  local answerer attempt start status took box
  for attempt in 1 2 3; do
    timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
    answerer=$!
    for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break 2; sleep 0.1; done
    echo "# $name: the box answerer did not start within 30 s (try $attempt)"
    kill "$answerer" 2>/dev/null
    wait "$answerer" 2>/dev/null
  done
  start=$SECONDS
  (cd "$dir" && timeout 120 wine "$helper_path" >/dev/null 2>&1)
  status=$?
  took=$((SECONDS - start))
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q "^ok - box answered" "$run/$name.ui" && box=yes

  local update=gone
  if [ -d "$update_dir" ]; then
    [ "$(fingerprint "$update_dir")" = "$update_before" ] && update=whole || update=partial
  fi
  local install=unchanged
  [ "$(cd "$dir/app" && find . -path ./Updata -prune -o -type f -print0 | sort -z | xargs -0 md5sum)" = "$install_before" ] || install=changed
  local outside=intact
  [ "$(fingerprint "$dir/outside")" = "$outside_before" ] || outside=TOUCHED

  local good=yes
  [ "$status" = 0 ] && [ "$outside" = intact ] && [ "$update" != partial ] || good=no
  case $expected in
    success) [ "$box" = no ] && [ "$install" = changed ] || good=no ;;
    refused) [ "$box" = yes ] && [ "$update" = whole ] && [ "$install" = unchanged ] || good=no ;;
    not-configured) [ "$box" = yes ] && [ "$install" = unchanged ] && [ "$update" = whole ] || good=no ;;
    either) { [ "$box" = no ] || { [ "$update" = whole ] && [ "$install" = unchanged ]; }; } || good=no ;;
  esac
  [ "$good" = yes ] || { failures=$((failures + 1)); echo "# $name: the box answerer said: $(tr -d '\r' < "$run/$name.ui")"; }
  rows+=("$(printf '%-4s %-30s %-15s exit=%-3s box=%-3s install=%-9s update=%-7s outside=%-7s %ss' \
    "$([ $good = yes ] && echo ok || echo FAIL)" "$name" "$expected" "$status" "$box" "$install" "$update" "$outside" "$took")")
}

case_garbage() {
  new_case garbage
  head -c 65536 /dev/urandom > "$dir/tools/Update.ini"; settings_file=1
  run_case not-configured
}
case_ten_megabytes() {
  new_case ten_megabytes
  { printf '[junk]\r\n'; head -c 10485760 /dev/zero | tr '\0' 'x' | fold -w 100 | sed 's/^/k=/;s/$/\r/'
    entries "${settings[@]}"; } > "$dir/tools/Update.ini"; settings_file=1
  run_case success
}
case_no_line_ends() {
  new_case no_line_ends
  { gbk "[目录]安装目录=$win\\app"; gbk " 是否运行主程序=否"; } > "$dir/tools/Update.ini"; settings_file=1
  run_case not-configured
}
case_invalid_936() {
  new_case invalid_936
  { gbk "[目录]"; printf '\r\n'; gbk "安装目录=$win\\app"; printf '\x81\r\n'; } > "$dir/tools/Update.ini"; settings_file=1
  run_case refused
}
# A lone lead byte at the end of a value that the helper would otherwise use
# as it is: the version it writes.
case_invalid_936_version() {
  new_case invalid_936_version
  { entries "${settings[@]}"; gbk "新版本号=2.0"; printf '\x81\r\n'; } > "$dir/tools/Update.ini"; settings_file=1
  run_case refused
}
case_quote() {
  new_case quote
  settings+=("升级文件夹=$win\\app\\Up\"data")
  run_case refused
}
case_percent_path() {
  new_case percent_path
  settings+=("升级文件夹=%PATH%\\..\\$win\\app\\Updata")
  run_case refused
}
case_percent_pair() {
  new_case percent_pair
  mkdir -p "$dir/app/%TEMP%"
  mv "$dir/app/Updata" "$dir/app/%TEMP%/Updata"
  update_dir="$dir/app/%TEMP%/Updata"
  settings+=("升级文件夹=$win\\app\\%TEMP%\\Updata")
  run_case refused
}
case_ampersand_caret() {
  new_case ampersand_caret
  mkdir -p "$dir/a&b^c"
  mv "$dir/app" "$dir/a&b^c/app"
  ln -s "a&b^c/app" "$dir/app"  # where run_case looks
  settings=("安装目录=$win\\a&b^c\\app" "是否运行主程序=否")
  run_case success
}
case_pipe() {
  new_case pipe
  settings=("安装目录=$win\\app|calc" "是否运行主程序=否")
  run_case refused
}
case_relative_update() {
  new_case relative_update
  settings+=("升级文件夹=app\\Updata")
  run_case refused
}
case_empty_update() {
  new_case empty_update
  settings+=("升级文件夹=")
  run_case refused
}
case_relative_install() {
  new_case relative_install
  settings=("安装目录=app" "升级文件夹=$win\\app\\Updata" "是否运行主程序=否")
  run_case refused
}
case_update_is_install() {
  new_case update_is_install
  settings+=("升级文件夹=$win\\app\\")
  run_case refused
}
case_update_above_install() {
  new_case update_above_install
  settings+=("升级文件夹=$win")
  run_case refused
}
case_update_holds_helper() {
  new_case update_holds_helper
  mkdir -p "$dir/app/Updata/tools"
  mv "$dir/tools/Update.exe" "$dir/app/Updata/tools/Update.exe"
  entries "${settings[@]}" > "$dir/app/Updata/tools/Update.ini"
  helper_path="$win\\app\\Updata\\tools\\Update.exe"
  # Copied over the install, the helper would become the main program.
  run_case refused
}
case_long_path() {
  new_case long_path
  local long="$dir/app" longw="$win\\app"
  for i in $(seq 12); do long="$long/folder_with_a_long_name_$i"; longw="$longw\\folder_with_a_long_name_$i"; done
  mkdir -p "$long"
  mv "$dir/app/Updata" "$long/Updata"
  update_dir="$long/Updata"
  settings+=("升级文件夹=$longw\\Updata")
  echo "# long_path: update folder path is ${#longw} characters"
  run_case either
}
case_update_list_is_folder() {
  new_case update_list_is_folder
  mkdir -p "$dir/app/Updata/UpList.ini"
  run_case success
}
case_read_only_config() {
  new_case read_only_config
  chmod a-w "$dir/app/Config.ini"
  wine cmd /c "attrib +r $win\\app\\Config.ini" >/dev/null 2>&1
  local before; before=$(md5sum < "$dir/app/Config.ini")
  # The version cannot be recorded: the update is applied all the same, and
  # the read-only config keeps every byte.
  run_case success
  [ "$(md5sum < "$dir/app/Config.ini")" = "$before" ] || { failures=$((failures + 1)); rows+=("FAIL read-only config was changed"); }
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(garbage ten_megabytes no_line_ends invalid_936 invalid_936_version quote percent_path
  percent_pair ampersand_caret pipe relative_update empty_update relative_install update_is_install
  update_above_install update_holds_helper long_path update_list_is_folder read_only_config)
for c in "${cases[@]}"; do "case_$c"; done
printf '%s\n' "${rows[@]}"
echo "bad input (LC_ALL=${LC_ALL:-}): $(( ${#cases[@]} - failures )) passed, $failures failed"
[ "$failures" = 0 ]

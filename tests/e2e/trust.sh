#!/usr/bin/env bash
# The run's inputs no weaker than the install, through the real Update.exe
# under Wine, whose DACLs follow the Unix mode: o+w shows as Everyone-write.
# An update folder, an entry below it or the settings' folder that others
# may write, with an install that they may not: refused, nothing installed;
# an install they may write as well: applied; a log's folder they may
# write: the log off, the update applied.
#   trust.sh <cross build dir> [case ...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run trust
passed=0
failed=0

new_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  holders=()
  log="$dir/tools/update.log"
  update_setting=()
  make_case_tree
  chmod -R go-w "$dir"
}

log_text() { iconv -f GBK -t UTF-8 < "$log" 2>/dev/null | tr -d '\r'; }
log_line() { log_text | grep -- "$1" | tail -1; }
show_log() { log_text | sed 's/^/# log: /'; }
install_print() {
  (cd "$dir/app" && find . -path ./Updata -prune -o -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum 2>/dev/null)
}
update_print() { (cd "$dir/app/Updata" && find . -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum 2>/dev/null); }

# One run to its end, the error box answered; $box says whether it came.
run_helper() {
  settings "安装目录=$win\\app" "是否运行主程序=否" "日志文件=$(winpath "${log#$dir/}")" "${update_setting[@]}"
  rm -f "$run/$name.ui"
  timeout 150 wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  local answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  (cd "$dir" && exec timeout 120 wine "$win\\tools\\Update.exe" >/dev/null 2>&1)
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
}

remember() {
  install_before=$(install_print)
  update_before=$(update_print)
  rm -rf "$run/$name.update"
  cp -a "$dir/app/Updata" "$run/$name.update"
  copy="$run/$name.update"
}

refused() {  # refused WHAT PATH_BELOW_CASE
  local line="拒绝=$1可被他人修改:$(winpath "$2")"
  check "the log ends refused: $1" [ "$(log_line '^结果=')" = "结果=失败:$1可被他人修改" ]
  check "the log names it" sh -c '[ "$(printf %s "$1" | tr a-z A-Z)" = "$(printf %s "$2" | tr a-z A-Z)" ]' - \
    "$(log_line '^拒绝=')" "$line"
  check "the error box came" [ "$box" = yes ]
  check "nothing installed" [ "$(install_print)" = "$install_before" ]
  check "the update folder whole" [ "$(update_print)" = "$update_before" ]
  check "no transaction" [ ! -e "$dir/app/~UpdateHelper.transaction" ]
  [ "$(log_line '^结果=')" = "结果=失败:$1可被他人修改" ] || show_log
}

applied_whole() {
  check "every file of the update in place" applied
  check "the version entry written" version_written
  check "the update folder removed" [ ! -e "$dir/app/Updata" ]
  check "no error box" [ "$box" = no ]
}

case_update_folder_open() {
  new_case update_folder_open
  chmod o+w "$dir/app/Updata"
  remember
  run_helper
  refused 升级文件夹 app/Updata
}

case_entry_below_open() {
  new_case entry_below_open
  chmod o+w "$dir/app/Updata/data/big.dat"
  remember
  run_helper
  refused 升级文件夹 app/Updata/data/big.dat
}

# The settings point at an install that others may not write: whoever may
# write the settings' folder could point the helper anywhere.
case_settings_folder_open() {
  new_case settings_folder_open
  log="$dir/logs/update.log"
  mkdir -p "$dir/logs"
  chmod o+w "$dir/tools"
  remember
  run_helper
  refused 设置文件 tools
}

case_install_open_too() {
  new_case install_open_too
  chmod o+w "$dir/app" "$dir/app/Updata" "$dir/app/Updata/data"
  remember
  run_helper
  check "it succeeded" [ "$(log_line '^结果=')" = "结果=成功" ]
  applied_whole
  check "the check's step in the times" sh -c 'printf "%s\n" "$1" | grep -q "预检[0-9]*毫秒 权限[0-9]*毫秒"' - \
    "$(log_line '^用时=')"
  [ "$(log_line '^结果=')" = "结果=成功" ] || show_log
}

case_log_folder_open() {
  new_case log_folder_open
  log="$dir/logs/update.log"
  mkdir -p "$dir/logs"
  chmod o+w "$dir/logs"
  remember
  run_helper
  check "no log" [ ! -e "$log" ]
  applied_whole
}

# Someone who may write the update folder adds a link to a folder of
# theirs: refused, and nothing of it copied or deleted.
case_link_added() {
  new_case link_added
  mkdir -p "$dir/outside"
  printf 'not for the install' > "$dir/outside/planted.txt"
  chmod o+w "$dir/app/Updata"
  ln -s "$dir/outside" "$dir/app/Updata/linked"
  remember
  run_helper
  refused 升级文件夹 app/Updata
  check "nothing copied from the link" [ ! -e "$dir/app/linked" ]
  check "the linked folder untouched" [ "$(cat "$dir/outside/planted.txt" 2>/dev/null)" = "not for the install" ]
}

# The update folder reached through a link, whose target lies in a folder
# that others may write: they could rename the target away and put their
# own in its place, though every folder as spelled is the user's.
case_link_in_chain() {
  new_case link_in_chain
  mkdir -p "$dir/other/real"
  chmod o+w "$dir/other"
  mv "$dir/app/Updata" "$dir/other/real/Updata"
  ln -s "$dir/other/real" "$dir/via"
  update_setting=("升级文件夹=$win\\via\\Updata")
  install_before=$(install_print)
  run_helper
  check "the log ends refused" [ "$(log_line '^结果=')" = "结果=失败:升级文件夹可被他人修改" ]
  check "the log names the target's folder" sh -c '[ "$(printf %s "$1" | tr a-z A-Z)" = "$(printf %s "$2" | tr a-z A-Z)" ]' - \
    "$(log_line '^拒绝=')" "拒绝=升级文件夹可被他人修改:$(winpath other)"
  check "nothing installed" [ "$(install_print)" = "$install_before" ]
  check "the update whole" [ -e "$dir/other/real/Updata/UpList.ini" ]
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(update_folder_open entry_below_open settings_folder_open install_open_too
  log_folder_open link_added link_in_chain)
for c in "${cases[@]}"; do "case_$c"; done
echo "# trust: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# The transaction on large installs and after interruptions, through the
# real Update.exe, cmd.exe and XCOPY under Wine: a 20 MB main program, a
# record over 16 MB (an update of 37,000 files with long Chinese names),
# and the start after a kill finding the main program still holding its
# file, a stray file among the backups, or the install renamed.
#   interrupted.sh <cross build dir> [case ...]
# big_record runs only when named: its update takes minutes under Wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
source "$here/../../scripts/wine-env.sh"
source "$here/cases.sh"
begin_e2e_run interrupted
passed=0
failed=0
real_cmd=$E2E_REAL_CMD

new_case() {
  transaction_case "$1"
  cmd_real=$real_cmd
  install_dir=app
  helper_timeout=120
  copy="$run/$1.copy"
  settings_more=()
  age_install
}
# A time in 100 ns steps, as Windows keeps them: a file put back from a
# copy aside can have the very same time.
age_install() { find "$dir/app" -path "$dir/app/Updata" -prune -o -type f -exec touch -d @1577934245.1234567 {} +; }

# Stricter than the shared one: read-only or not, and the files' times.
# (Not the whole mode: a file Wine writes gets the umask's, whatever its
# attributes.)
install_print() {
  (cd "$dir/app" && find . \( -path ./Updata -o -name launched.txt \) -prune -o \
     \( -type f -perm -u=w -printf '%p f %T@\n' \) -o \( -type f -printf '%p f read-only %T@\n' \) -o \
     \( -perm -u=w -printf '%p %y\n' \) -o -printf '%p %y read-only\n' | LC_ALL=C sort
   find . \( -path ./Updata -o -name launched.txt \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r md5sum)
}
save_update() { rm -rf "$copy"; cp -a "$dir/app/Updata" "$copy"; }
in_place() {  # in_place INSTALL: every file of the saved update there with its bytes
  (cd "$copy" && find . -type f -print0 | xargs -0 md5sum) > "$run/$name.sums"
  [ -s "$run/$name.sums" ] && (cd "$dir/$1" && md5sum --quiet -c "$run/$name.sums" >/dev/null 2>&1)
}
result_is() { [ "$(log_line '^结果=')" = "结果=$1" ]; }
run_failed() { [[ $(log_line '^结果=') == 结果=失败:* ]]; }
recovery_is() { [ "$(log_line '^恢复=')" = "恢复=$1" ]; }
no_transaction() { [ ! -e "$dir/$1/~UpdateHelper.transaction" ]; }
update_gone() { [ ! -e "$dir/$1/Updata" ]; }
starts() {  # the main program of the install runs
  rm -f "$dir/app/launched.txt"
  (cd "$dir/app" && timeout 60 wine ./Update.exe >/dev/null 2>&1)
  [ -s "$dir/app/launched.txt" ]
}
explain() { "$@" && return 0; show_log; return 1; }  # the log, when the run did not end as it should
timed() {  # timed WHAT: runs the helper to its end, and says how long it took
  local begun=$SECONDS
  start_helper "${settings_more[@]}"
  end_helper
  echo "# $name: $1 took $((SECONDS - begun)) s; $(log_line '^用时=')"
}
kill_during_copy() {  # the copy has written everything, the helper is killed before its check
  cmd_sleep=forever
  start_helper "${settings_more[@]}"
  wait_for copied
  kill_helper
  cmd_sleep=0
}

# A main program of 20 MB, and an update that ships a new one as big.
big_main_case() {
  new_case "$1"
  local exe
  for exe in app/Update.exe app/Updata/Update.exe; do
    head -c $((20 * 1024 * 1024 - $(stat -c %s "$dir/$exe"))) /dev/urandom >> "$dir/$exe"
  done
  age_install
  save_update
}

case_big_main() {
  big_main_case big_main
  timed "the run"
  check "the update succeeds" explain result_is 成功
  check "the new main program in place, byte for byte" same "$copy/Update.exe" "$dir/app/Update.exe"
  check "every file of the update in place" in_place app
  check "the new main program starts" starts
}

case_big_main_failed_copy() {
  big_main_case big_main_failed_copy
  remember
  cmd_exit=5
  timed "the run"
  check "the copy ran and failed" explain [ "$(log_line '^复制退出码=')" = "复制退出码=5" ]
  check "the run failed" run_failed
  as_before "after the failed copy"
  check "the old main program starts" starts
}

# An update of 37,000 new files in 740 folders of 50, each name of about
# 80 Chinese characters (a path of about 160 below the install, 210 in
# all), and the 300 replaced files of every case: a record of about 17 MB.
# (Wine looks through a folder for every name it creates: small folders
# copy faster.)
many_long_names() {
  local phrase=新版本程序文件正在更新中请稍等数据配置说明安装目录升级备份记录恢复完成
  local long=$phrase$phrase$phrase folder f i
  for ((f = 1; f <= 740; f++)); do
    folder="$dir/app/Updata/目录${f}_${long:0:70}"
    mkdir "$folder"
    for ((i = 1; i <= 50; i++)); do printf 'file %s.%s' "$f" "$i" > "$folder/${long:0:78}_$i.txt"; done
  done
}
record="app/~UpdateHelper.transaction/record"
recorded() { [ -s "$dir/$record" ] && log_line '^复制=' | grep -q .; }

case_big_record() {
  new_case big_record
  many_long_names
  save_update
  remember
  # The interpreter holds on, or fails, without copying anything: a real
  # copy of these files takes minutes under Wine.
  cmd_real=""
  cmd_sleep=forever
  local begun=$SECONDS
  start_helper
  wait_for recorded
  echo "# $name: the record stood after $((SECONDS - begun)) s"
  check "the record is over 16 MB" [ "$(stat -c %s "$dir/$record" 2>/dev/null || echo 0)" -gt $((16 * 1024 * 1024)) ]
  kill_helper
  cmd_sleep=0
  cmd_exit=5
  timed "the failing run after the kill"
  check "the failing run put the killed one back" explain recovery_is 回滚
  check "the failing run ran its copy" [ "$(log_line '^复制退出码=')" = "复制退出码=5" ]
  as_before "after the kill and a failed run"
  [ "${BIG_RECORD_APPLY:-0}" = 1 ] || return 0
  cmd_real=$real_cmd
  cmd_exit=""
  helper_timeout=900
  timed "the next run"
  check "the next run succeeds" explain result_is 成功
  check "every file of the update in place" in_place app
  check "the version recorded is the update's" version_written
  check "the update folder is removed" update_gone app
  check "nothing of the transaction left" no_transaction app
}

# A start after a kill while the main program, still running, holds its
# file for 3 s against deletion and renames.
case_held_main() {
  new_case held_main
  save_update
  kill_during_copy
  hold app/Update.exe 3000 rw
  timed "the run after the kill"
  check "the run put the killed one back" explain recovery_is 回滚
  check "the update succeeds" result_is 成功
  check "every file of the update in place" in_place app
  check "the version recorded is the update's" version_written
  check "nothing of the transaction left" no_transaction app
  wait "${holders[@]}" 2>/dev/null
}

# A stray file among the backups after a kill (Explorer's Thumbs.db).
case_stray_backup() {
  new_case stray_backup
  save_update
  kill_during_copy
  mkdir -p "$dir/app/~UpdateHelper.transaction/files/many"
  printf 'thumbnails' > "$dir/app/~UpdateHelper.transaction/files/many/Thumbs.db"
  timed "the run after the kill"
  check "the update succeeds" explain result_is 成功
  check "every file of the update in place" in_place app
  check "nothing of the transaction left" no_transaction app
  # A later update.
  mkdir -p "$dir/app/Updata/many"
  printf 'third 1' > "$dir/app/Updata/many/n1.txt"
  printf 'third new' > "$dir/app/Updata/many/third.txt"
  { gbk "[版本]"; printf '\r\n'; gbk "版本号=3.0"; printf '\r\n'; } > "$dir/app/Updata/UpList.ini"
  save_update
  timed "the later update"
  check "the later update succeeds" explain result_is 成功
  check "the later update in place" in_place app
  check "nothing of the transaction left after it" no_transaction app
}

# Killed the moment the main program has started: the update folder is
# gone, the install updated, and what the commit left to delete (the
# backups of 3,300 replaced files, so that their deletion outlasts the
# main program's start) is finished by the next start.
case_killed_after_launch() {
  new_case killed_after_launch
  local i pid
  for i in $(seq 301 3300); do
    printf 'old %s' "$i" > "$dir/app/many/n$i.txt"
    printf 'new %s, longer' "$i" > "$dir/app/Updata/many/n$i.txt"
  done
  age_install
  save_update
  run_main=真
  start_helper
  for _ in $(seq 6000); do [ -s "$dir/app/launched.txt" ] && break; sleep 0.01; done
  pid=$(helper_pid)
  [ -n "$pid" ] && kill -9 $pid
  end_helper
  run_main=否
  check "the main program started" [ -s "$dir/app/launched.txt" ]
  check "it started after the update folder was removed" update_gone app
  check "killed before the backups were gone: the commit's mark still there" \
    [ -e "$dir/app/~UpdateHelper.transaction/committed" ]
  check "the install updated at the kill" in_place app
  check "the run has no result" [ -z "$(log_line '^结果=')" ]
  timed "the run after the kill"
  check "the next start finished the killed run" explain recovery_is 完成
  check "every file of the update in place" in_place app
  check "nothing of the transaction left" no_transaction app
}

# The install renamed after a kill, the settings following it.
case_renamed_install() {
  new_case renamed_install
  save_update
  kill_during_copy
  mv "$dir/app" "$dir/app2"
  install_dir=app2
  settings_more=("升级文件夹=$win\\app2\\Updata")
  timed "the run in the renamed install"
  check "the run put the killed one back" explain recovery_is 回滚
  check "the update succeeds" result_is 成功
  check "every file of the update in place" in_place app2
  check "the version recorded is the update's" version_written app2
  check "the update folder is removed" update_gone app2
  check "nothing of the transaction left" no_transaction app2
  check "nothing at the old place" [ ! -e "$dir/app" ]
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(big_main big_main_failed_copy held_main stray_backup renamed_install killed_after_launch)
for c in "${cases[@]}"; do "case_$c"; done
echo "interrupted e2e (LC_ALL=${LC_ALL:-}): $passed passed, $failed failed"
[ "$failed" = 0 ]

# Sourced by the end-to-end scripts that run table cases of the helper in
# $dir (Windows path $win): results, code page 936 texts, the settings
# file, holding files, and what the install looks like afterwards.
# The caller keeps $name, $passed, $failed, $holders and $copy.

check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    echo "ok - $name: $what"
    passed=$((passed + 1))
  else
    echo "not ok - $name: $what"
    failed=$((failed + 1))
  fi
}

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

settings() {  # settings KEY=VALUE ...: the helper's settings, code page 936
  { gbk "[目录]"; printf '\r\n'
    for entry in "$@"; do gbk "$entry"; printf '\r\n'; done
  } > "$dir/${helper_dir:-tools}/Update.ini"
}

winpath() { printf '%s\\%s' "$win" "${1//\//\\}"; }  # a path below the case, as Windows sees it

hold() {  # hold PATH_BELOW_CASE MILLISECONDS MODE: until the end of the run at most
  wine "$build/hold_file.exe" "$(winpath "$1")" "$2" "$3" >/dev/null 2>&1 &
  holders+=($!)
  for _ in $(seq 300); do [ -e "$dir/$1.held" ] && return 0; sleep 0.1; done
  echo "# $name: $1 was not held within 30 s"
}

# The case's tree: the helper in tools/, the installed program in app/
# ("version 1") and the update in app/Updata ("version 2").
make_case_tree() {
  mkdir -p "$dir/tools" "$dir/app/data" "$dir/app/Updata/data/数据"
  cp "$build/Update.exe" "$dir/tools/Update.exe"
  { cat "$build/record_main.exe"; printf 'version 1'; } > "$dir/app/Update.exe"
  { cat "$build/record_main.exe"; printf 'version 2'; } > "$dir/app/Updata/Update.exe"
  printf '[main]\r\nname=demo\r\n' > "$dir/app/Config.ini"
  head -c 300000 /dev/zero > "$dir/app/data/big.dat"
  head -c 300000 /dev/urandom > "$dir/app/Updata/data/big.dat"
  printf 'new data' > "$dir/app/Updata/data/数据/说明.txt"
  { gbk "[版本]"; printf '\r\n'; gbk "版本号=2.0"; printf '\r\n'; } > "$dir/app/Updata/UpList.ini"
}

same() { cmp -s "$1" "$2"; }

launched() {
  for _ in $(seq 300); do [ -s "$dir/app/launched.txt" ] && return 0; sleep 0.1; done
  return 1
}

applied() {  # every file of the saved update is in the install with its bytes
  local f n=0
  while IFS= read -r -d '' f; do same "$copy/$f" "$dir/app/$f" || return 1; n=$((n + 1)); done \
    < <(cd "$copy" && find . -type f -print0)
  [ "$n" -gt 0 ]
}

version_written() {  # [INSTALL below the case, app unless given]
  local text
  text=$(iconv -f GBK -t UTF-8 < "$dir/${1:-app}/Config.ini" | tr -d '\r')
  [ "${text#$'[main]\nname=demo\n'}" != "$text" ] && grep -qx '\[版本\]' <<< "$text" &&
    grep -qx '版本号=2.0' <<< "$text"
}

# The transaction's cases (transaction.sh, interrupted.sh): a run through
# fake_cmd, which runs the real interpreter ($cmd_real, unless set empty)
# and then fails ($cmd_exit) or holds on ($cmd_sleep, only for a command
# line holding $cmd_sleep_if). $install_dir is the install below the case
# (app unless set), $helper_timeout the seconds a run may take (120).

# A case in the README's layout: the install app\ with a few hundred files
# the update replaces, the update in app\Updata, the helper in tools\ (or
# in app\updater\ for a self-update).
transaction_case() {
  name=$1
  dir="$run/$name"
  win="$runw\\$name"
  holders=()
  helper_dir=tools
  make_case_tree
  mkdir -p "$dir/app/many" "$dir/app/Updata/many"
  for i in $(seq 300); do
    printf 'old %s' "$i" > "$dir/app/many/n$i.txt"
    printf 'new %s, longer' "$i" > "$dir/app/Updata/many/n$i.txt"
  done
  for i in $(seq 100); do printf 'added %s' "$i" > "$dir/app/Updata/many/a$i.txt"; done
  cp "$build/fake_cmd.exe" "$dir/fake_cmd.exe"
  cmd_exit=""
  cmd_sleep=0
  cmd_sleep_if=""
}

install_print() {  # names, kinds and bytes of the install, the update folder and the records left out
  (cd "$dir/app" && find . \( -path ./Updata -o -name launched.txt \) -prune -o -printf '%p %y\n' | LC_ALL=C sort
   find . \( -path ./Updata -o -name launched.txt \) -prune -o -type f -print0 | LC_ALL=C sort -z |
     xargs -0 -r md5sum)
}
update_print() { (cd "$dir/app/Updata" 2>/dev/null && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum); }
log_line() { iconv -f GBK -t UTF-8 < "$dir/$helper_dir/update.log" 2>/dev/null | tr -d '\r' | grep -- "$1" | tail -1; }
show_log() {  # the last run's lines
  iconv -f GBK -t UTF-8 < "$dir/$helper_dir/update.log" | tr -d '\r' |
    awk '/^开始=/ { run = "" } { run = run "# log: " $0 "\n" } END { printf "%s", run }'
}
# The helper's process: its command line starts with its own Windows path,
# in the case's folder of this run's fresh folder (run_env's names it later).
helper_pid() { pgrep -f -- "^D:\\\\$(basename "$run")\\\\$name\\\\.*Update\\.exe" || true; }
copied() { [ "$(cat "$dir/app/many/n300.txt" 2>/dev/null)" = "new 300, longer" ]; }

# Starts the helper in the background (its launcher in $running) with the
# error box answerer beside it.
start_helper() {
  local limit=${helper_timeout:-120}
  settings "安装目录=$win\\${install_dir:-app}" "是否运行主程序=${run_main:-否}" \
    "日志文件=$win\\${helper_dir//\//\\}\\update.log" "$@"
  timeout $((limit + 30)) wine "$build/ui_tool.exe" error-box "$win\\" > "$run/$name.ui" 2>/dev/null &
  answerer=$!
  for _ in $(seq 300); do grep -q '^# ready' "$run/$name.ui" 2>/dev/null && break; sleep 0.1; done
  ( cd "$dir" && exec timeout "$limit" wine "$build/run_env.exe" "TEST_INTERPRETER=$win\\fake_cmd.exe" \
      "FAKE_CMD_REAL=${cmd_real-$E2E_REAL_CMD}" "FAKE_CMD_EXIT=$cmd_exit" \
      "FAKE_CMD_SLEEP_MS=$cmd_sleep" "FAKE_CMD_SLEEP_IF=$cmd_sleep_if" \
      -- "$win\\${helper_dir//\//\\}\\Update.exe" >/dev/null 2>&1 ) &
  running=$!
}
wait_for() {  # wait_for CONDITION: up to 60 s
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  echo "# $name: waited in vain for $*"
  return 1
}
end_helper() {  # waits for the run's end; $box says whether the error box came
  wait "$running" 2>/dev/null
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null
  box=no
  grep -q '^ok - box answered' "$run/$name.ui" && box=yes
}
kill_helper() {  # the helper by its PID; its interpreter ends with it
  local pid
  pid=$(helper_pid)
  [ -n "$pid" ] && kill -9 $pid
  end_helper
}

remember() { install_before=$(install_print); update_before=$(update_print); cp "$dir/app/Config.ini" "$run/$name.config"; }
as_before() {
  check "$1: every file and folder of the install as before" [ "$(install_print)" = "$install_before" ]
  check "$1: the config as before, byte for byte" same "$run/$name.config" "$dir/app/Config.ini"
  check "$1: the update folder whole" [ "$(update_print)" = "$update_before" ]
  check "$1: nothing of the transaction left" sh -c "[ ! -e '$dir/app/~UpdateHelper.transaction' ]"
}

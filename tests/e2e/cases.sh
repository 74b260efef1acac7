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

version_written() {
  local text
  text=$(iconv -f GBK -t UTF-8 < "$dir/app/Config.ini" | tr -d '\r')
  [ "${text#$'[main]\nname=demo\n'}" != "$text" ] && grep -qx '\[版本\]' <<< "$text" &&
    grep -qx '版本号=2.0' <<< "$text"
}

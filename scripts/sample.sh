# Sourced: lays out the sample main program and waits for its round trip.

# deploy_sample BUILD DIR: version 1 installed in DIR, the helper beside it
# in updater\ under the main program's name, the prepared update in package\.
deploy_sample() {
  local build=$1 dir=$2
  mkdir -p "$dir/updater" "$dir/package"
  cp "$build/sample_v1.exe" "$dir/Sample.exe"
  cp "$build/Update.exe" "$dir/updater/Sample.exe"
  printf 'data of version 1\r\n' > "$dir/readme.txt"
  printf '[settings]\r\nlanguage=zh\r\n' > "$dir/Config.ini"
  { printf '[' ; printf '版本' | iconv -t GBK; printf ']\r\n'
    printf '版本号=1.0' | iconv -t GBK; printf '\r\n'; } >> "$dir/Config.ini"
  cp "$build/sample_v2.exe" "$dir/package/Sample.exe"
  printf 'data of version 2\r\n' > "$dir/package/readme.txt"
  { printf '[' ; printf '版本' | iconv -t GBK; printf ']\r\n'
    printf '版本号=2.0' | iconv -t GBK; printf '\r\n'; } > "$dir/package/UpList.ini"
}

# sample_state WIN_DIR: the sample's folder of its own for the install at
# WIN_DIR (as Windows spells it), on Linux: %LOCALAPPDATA%\Sample\<FNV-1a of
# the upper-cased path's UTF-16 code units>, as the sample names it.
sample_state() {
  local upper hash=2166136261 unit
  upper=$(printf '%s' "$1" | tr 'a-z' 'A-Z')
  for unit in $(printf '%s' "$upper" | iconv -f UTF-8 -t UTF-16LE | od -An -tu2 -v); do
    hash=$(( ((hash ^ unit) * 16777619) & 0xFFFFFFFF ))
  done
  printf '%s/drive_c/users/%s/AppData/Local/Sample/%08x\n' "$WINEPREFIX" "$(id -un)" "$hash"
}

# wait_for_line STATE REGEX: until the sample has told that line (60 s).
wait_for_line() {
  local _
  for _ in $(seq 600); do
    grep -q "$2" "$1/sample.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

wait_for_version_2() { wait_for_line "$1" "^version 2"; }

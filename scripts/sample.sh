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

wait_for_version_2() {
  local dir=$1
  for _ in $(seq 600); do
    grep -q "^version 2" "$dir/sample.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

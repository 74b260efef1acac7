#!/usr/bin/env bash
# Kills a process at random moments while the helper's WriteIniValue replaces
# a file; the file is always whole: its other lines as they were and one
# complete version entry, never truncated or mixed.
#   ini_kill.sh <cross build dir> [kills] [seed]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
kills=${2:-40}
seed=${3:-$(date +%s)}
source "$here/../../scripts/wine-env.sh"
make_wine_prefix
run=$(mktemp -d "$E2E_SCRATCH/inikill.XXXXXX")
runw="D:\\$(basename "$run")"
trap 'rm -rf "$run"' EXIT
echo "# seed $seed (replay: $0 $1 $kills $seed)"
RANDOM=$seed

file="$run/Config.ini"
printf '[main]\r\nname=demo\r\n' > "$run/old"
{ cat "$run/old"; printf '[版本]\r\n版本号=' | iconv -t GBK; } > "$run/head"
head_size=$(stat -c %s "$run/head")

value() { tail -c +$((head_size + 1)) "$file" | tr -d '\r\n'; }

whole() {  # the file is the old one, or the head plus one complete entry
  cmp -s "$file" "$run/old" && return 0
  cmp -s <(head -c "$head_size" "$file") "$run/head" || return 1
  [[ $(value) =~ ^([0-9]+):(v*)$ ]] || return 1
  [ ${#BASH_REMATCH[2]} = $((BASH_REMATCH[1] % 97)) ] || return 1
  [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ]
}

cp "$run/old" "$file"
failures=0
for k in $(seq "$kills"); do
  timeout 60 wine "$build/ini_kill.exe" "$runw\\Config.ini" 100000 >/dev/null 2>&1 &
  launcher=$!  # timeout; the writer is its child
  delay=$((300 + RANDOM % 1500))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  writer=$(pgrep -P "$launcher" || true)
  [ -z "$writer" ] || kill -9 $writer 2>/dev/null
  wait "$launcher" 2>/dev/null
  if whole; then
    echo "ok - kill $k at $delay ms: round $(value | cut -d: -f1)"
  else
    failures=$((failures + 1))
    echo "not ok - kill $k at $delay ms: the file is broken"; od -c "$file" | head -5
  fi
done
echo "ini kill: $((kills - failures)) passed, $failures failed"
[ "$failures" = 0 ]

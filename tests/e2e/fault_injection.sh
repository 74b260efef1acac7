#!/usr/bin/env bash
# Kills the helper at random moments of a real update, then runs it once
# more. After the kill the main program's config is its old bytes or its
# new and the main program's file is there; after the second run every file
# of the update is installed, every other installed file is as it was, the
# update folder is gone or whole, and nothing of the transaction is left.
#   fault_injection.sh <cross build dir> [kills] [seed]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
kills=${2:-50}
seed=${3:-$(date +%s)}
source "$here/../../scripts/wine-env.sh"
begin_e2e_run faults
echo "# seed $seed (replay: $0 $1 $kills $seed)"
RANDOM=$seed

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# The template: an install with files the update leaves alone, and an update
# of 300 files in nested folders, some with Chinese names.
template="$run/template"
mkdir -p "$template/tools" "$template/app/keep"
cp "$build/Update.exe" "$template/tools/Update.exe"
for i in $(seq 20); do printf 'kept %s' "$i" > "$template/app/keep/file$i.txt"; done
printf '[main]\r\nname=demo\r\n' > "$template/app/Config.ini"
# The main program (the helper's name in the install), which must never be missing.
printf 'main program 1' > "$template/app/Update.exe"
for d in $(seq 10); do
  mkdir -p "$template/app/Updata/dir$d/目录$d"
  for f in $(seq 15); do
    head -c $((RANDOM * 4)) /dev/urandom > "$template/app/Updata/dir$d/f$f.bin"
    printf 'new %s %s' "$d" "$f" > "$template/app/Updata/dir$d/目录$d/文件$f.txt"
  done
done
{ gbk "[版本]"; printf '\r\n'; gbk "版本号=7.1"; printf '\r\n'; } > "$template/app/Updata/UpList.ini"
printf 'main program 2' > "$template/app/Updata/Update.exe"
# Older versions of some of the update's files: the copy replaces them.
for d in 1 2 3; do
  mkdir -p "$template/app/dir$d"
  for f in 1 2 3 4 5; do printf 'old %s %s' "$d" "$f" > "$template/app/dir$d/f$f.bin"; done
done
old_config="$run/config-old"
new_config="$run/config-new"
cp "$template/app/Config.ini" "$old_config"
{ cat "$old_config"; gbk "[版本]"; printf '\r\n'; gbk "版本号=7.1"; printf '\r\n'; } > "$new_config"

# The run's leftovers: Windows processes whose command line names the
# run's own folder (a fresh mktemp name), so never another run's.
case_pids() { pgrep -f -- "$(basename "$run")\\\\$1" || true; }

sed_settings() {
  { gbk "[目录]"; printf '\r\n'; gbk "安装目录=$runw\\$1\\app"; printf '\r\n'
    gbk "是否运行主程序=否"; printf '\r\n'; } > "$run/$1/tools/Update.ini"
}

# How long one whole run takes, to spread the kills over it: the median of
# three runs after one that warms Wine up (on a loaded machine the first one
# can take ten times as long).
timed_run() {
  rm -rf "$run/timing"; cp -a "$template" "$run/timing"; sed_settings timing
  local start=$(date +%s%N)
  (cd "$run/timing" && timeout 120 wine "$runw\\timing\\tools\\Update.exe" >/dev/null 2>&1)
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
warm=$(timed_run)
spans=$(for _ in 1 2 3; do timed_run; done | sort -n)
span_ms=$(echo "$spans" | sed -n 2p)
rm -rf "$run/timing"
echo "# one run takes $span_ms ms (runs: $warm, then" $spans"); kills spread over 0..$((span_ms + 500)) ms"

settle() {  # settle KILL: waits up to 20 s for the case's processes, then kills them
  for _ in $(seq 200); do [ -z "$(case_pids "$name\\\\")" ] && return; sleep 0.1; done
  local left
  left=$(case_pids "$name\\\\")
  [ -n "$left" ] || return
  echo "# kill $1: still there after 20 s, killed: $(ps -o args= -p "$(echo $left | tr ' ' ,)" | tr '\n' ';')"
  kill -9 $left 2>/dev/null
  stuck=$((stuck + 1))
}

broken=0 lost=0 changed=0 failures=0 tried=0 stuck=0 late=0 reaped=0
while [ "$tried" -lt "$kills" ]; do
  if [ "$late" -ge "$kills" ]; then
    failures=$((failures + 1)); echo "not ok - $late kills came after the end of the run"; break
  fi
  k=$((tried + 1))
  name="k$k"
  cp -a "$template" "$run/$name"
  sed_settings "$name"
  delay=$(( (RANDOM * 32768 + RANDOM) % (span_ms + 500) ))
  start=$(date +%s%N)
  (cd "$run/$name" && timeout 120 wine "$runw\\$name\\tools\\Update.exe" >/dev/null 2>&1
   date +%s%N > "$run/$name.end") &
  launcher=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  # The helper by its PID: the child of the launcher's timeout.
  pids=""
  for timer in $(pgrep -P "$launcher"); do pids+=" $(pgrep -P "$timer")"; done
  pids=$(echo $pids)
  if [ -z "$pids" ]; then
    # The run was over before the kill: the machine got faster. Its length
    # is the new span; this kill is drawn again.
    wait "$launcher" 2>/dev/null
    [ -s "$run/$name.end" ] && span_ms=$(( ($(cat "$run/$name.end") - start) / 1000000 ))
    late=$((late + 1))
    echo "# kill $k at $delay ms came after the end of the run; one run now takes $span_ms ms"
    rm -rf "$run/$name" "$run/$name.end"
    continue
  fi
  kill -9 $pids 2>/dev/null
  wait "$launcher" 2>/dev/null
  rm -f "$run/$name.end"
  tried=$((tried + 1))
  # The interpreter the helper started runs on by itself; let it finish.
  # Under Wine, a process of the case caught half-started by the kill (the
  # helper itself, or a child it was starting) can hang in Wine's own
  # start-up for good (seen: one thread, reading a pipe). After 20 s it is
  # killed too, and said.
  t0=$SECONDS
  settle "$k"

  config="$run/$name/app/Config.ini"
  problems=()
  [ -f "$run/$name/app/Update.exe" ] || problems+=("the main program is missing after the kill")
  if ! cmp -s "$config" "$old_config" && ! cmp -s "$config" "$new_config"; then
    broken=$((broken + 1)); problems+=("config broken by the kill")
  fi

  # Second run. When the first one got as far as the removal, nothing is left
  # to copy and the error box comes up: answer it.
  timeout 150 wine "$build/ui_tool.exe" error-box "$runw\\$name\\" >/dev/null 2>&1 &
  answerer=$!
  t1=$SECONDS
  (cd "$run/$name" && timeout 120 wine "$runw\\$name\\tools\\Update.exe" >/dev/null 2>&1)
  second=$?
  t2=$SECONDS
  kill "$answerer" 2>/dev/null
  wait "$answerer" 2>/dev/null

  # Wine's server sends SIGKILL to a process that is still not gone half a
  # second after its last thread ended; on a loaded machine that is seen as
  # 137. What the second run left is checked all the same.
  if [ "$second" = 137 ]; then
    reaped=$((reaped + 1)); echo "# kill $k: the second run ended with 137 (SIGKILL)"
  elif [ "$second" != 0 ]; then
    problems+=("second run ended with $second")
  fi
  settle "$k"
  missing=0
  while IFS= read -r f; do
    cmp -s "$template/app/Updata/$f" "$run/$name/app/$f" || missing=$((missing + 1))
  done < <(cd "$template/app/Updata" && find . -type f -printf '%P\n')
  [ "$missing" = 0 ] || { lost=$((lost + 1)); problems+=("$missing files missing"); }
  diff -rq "$template/app/keep" "$run/$name/app/keep" >/dev/null || { changed=$((changed + 1)); problems+=("kept files changed"); }
  cmp -s "$config" "$new_config" || problems+=("config not the new one")
  if [ -d "$run/$name/app/Updata" ] && ! diff -rq "$template/app/Updata" "$run/$name/app/Updata" >/dev/null; then
    problems+=("update folder neither gone nor whole")
  fi
  left=$(cd "$run/$name/app" && find . -name '~UpdateHelper.transaction' -o -name '*.~old' -o -name '*.~copy' -o -name '*.~new')
  [ -z "$left" ] || problems+=("left behind: $(echo $left)")
  if [ ${#problems[@]} = 0 ]; then
    echo "ok - kill $k at $delay ms (then $((t1 - t0)) s for the interpreter, $((t2 - t1)) s for the second run)"
  else
    failures=$((failures + 1))
    echo "not ok - kill $k at $delay ms: $(IFS=';'; echo "${problems[*]}")"
  fi
  rm -rf "$run/$name"
done
# Nothing of this run may outlive it (or keep the test's output open).
left=$(case_pids "")
[ -z "$left" ] || kill -9 $left 2>/dev/null

echo "# kills tried: $tried (drawn again because they came after the end: $late; processes left hanging and killed after 20 s: $stuck; second runs that ended with SIGKILL: $reaped), broken configs: $broken, runs with lost files: $lost, kept files changed: $changed"
echo "fault injection: $((tried - failures)) passed, $failures failed"
[ "$failures" = 0 ]

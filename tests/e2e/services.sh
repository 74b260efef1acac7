#!/usr/bin/env bash
# The helper's file services on real files under Wine, through
# services_check.exe: snapshots past 16 MB in little memory, a copy into a
# folder that links to another file system (where a rename cannot go),
# renames over read-only files, a tree removed beside links whose targets
# stay, a hold that a real XCOPY must leave alone, a flush of a read-only file.
#   services.sh <cross build dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/../../scripts/wine-env.sh"
begin_e2e_run services
passed=0
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then echo "ok - $what"; passed=$((passed + 1)); else echo "not ok - $what"; failed=$((failed + 1)); fi
}
# One sub-command of the check program; its lines count here too.
services() {
  out=$(wine "$build/services_check.exe" "$@" 2>/dev/null | tr -d '\r')
  printf '%s\n' "$out"
  passed=$((passed + $(grep -c '^ok - ' <<< "$out")))
  failed=$((failed + $(grep -c '^not ok - ' <<< "$out")))
  if ! grep -q '^ok - ' <<< "$out"; then echo "not ok - services_check $1 ran"; failed=$((failed + 1)); fi
}

# Snapshots just past the old 16 MB cap, of 20 MB and of a 200 MB main
# program, each over a read-only leftover and its temporary; the peak
# memory may grow by 8 MB at most.
for size in 16777217 20971520 209715200; do
  head -c "$size" /dev/urandom > "$run/big.exe"
  printf 'an old snapshot' > "$run/big.snap"
  printf 'a cut-off copy' > "$run/big.snap.~copy"
  services snapshot "$runw\\big.exe" "$runw\\big.snap" 8
  check "the snapshot of $size bytes has the file's bytes" cmp -s "$run/big.exe" "$run/big.snap"
  rm -f "$run/big.exe" "$run/big.snap" "$run/big.snap.~copy"
done

# A folder of the install that is a link to another file system.
other=$(mktemp -d /dev/shm/services.XXXXXX) || other=""
trap 'rm -rf "$run" ${other:+"$other"}; stop_own_display' EXIT
if [ -n "$other" ]; then
  echo "# $run on $(stat -f -c %T "$run"), $other on $(stat -f -c %T "$other")"
  check "the link's target is on another file system" [ "$(stat -f -c %i "$run")" != "$(stat -f -c %i "$other")" ]
  ln -s "$other" "$run/other"
  mkdir "$run/from"
  head -c 3000000 /dev/urandom > "$run/from/library.dll"
  printf 'the old library' > "$other/library.dll"
  services cross "$runw\\from" "$runw\\other" library.dll
  check "the copy on the other file system has the bytes" cmp -s "$run/from/library.dll" "$other/library.dll"
else
  check "a folder on another file system (/dev/shm) could be made" false
fi

printf 'the new one' > "$run/a.txt"
printf 'the old one' > "$run/b.txt"
printf 'held' > "$run/c.txt"
services move "$runw\\a.txt" "$runw\\b.txt" "$runw\\c.txt"

# A tree with a read-only file and folder, a stray Thumbs.db, and one as
# well with links to a folder and a file outside it, one deeper down.
make_tree() {
  mkdir -p "$run/$1/sub/deeper"
  for f in ro.txt sub/f.txt sub/Thumbs.db sub/deeper/x.txt; do printf '%s' "$f" > "$run/$1/$f"; done
}
make_tree tree
services remove "$runw" tree whole
check "the tree is gone" [ ! -e "$run/tree" ]
make_tree linked
mkdir -p "$run/outside/inner"
printf 'keep' > "$run/outside/keep.txt"
printf 'keep too' > "$run/outside/inner/y.txt"
ln -s ../outside "$run/linked/link"
ln -s ../outside/keep.txt "$run/linked/filelink"
ln -s ../../../outside "$run/linked/sub/deeper/link"
outside_print() { (cd "$run/outside" && find . -printf '%p %y %s %m\n' | LC_ALL=C sort && cat keep.txt inner/y.txt); }
before=$(outside_print)
services remove "$runw" linked links
check "what the links led to is untouched" [ "$(outside_print)" = "$before" ]
check "no file of the tree is left, nor a folder without a link" \
  [ -z "$(find "$run/linked" -depth \( -type f -o -type d -empty \) -print 2>/dev/null)" ]
find "$run/linked" -type l -printf '# left: %P -> %l\n' 2>/dev/null

# XCOPY /Y /R /C /E over a folder where the helper holds one file.
mkdir -p "$run/source/sub" "$run/target"
printf 'new a' > "$run/source/a.txt"
printf 'the new held file, longer than the old one' > "$run/source/held.txt"
printf 'new z' > "$run/source/z.txt"
printf 'new b' > "$run/source/sub/b.txt"
printf 'old a' > "$run/target/a.txt"
printf 'old held' > "$run/target/held.txt"
services hold "$runw\\source" "$runw\\target" held.txt "$runw\\xcopy.out"
hold_out=$out
tr -d '\r' < "$run/xcopy.out" | sed 's/^/# XCOPY: /'
check "XCOPY wrote every other file" [ "$(cat "$run/target/a.txt" "$run/target/z.txt" "$run/target/sub/b.txt")" = "new anew znew b" ]
check "the held file keeps its bytes and size" [ "$(cat "$run/target/held.txt")" = "old held" ]
# XCOPY /C reports the file and goes on, and ends with 0 all the same: only
# a look at the files tells that one was left out.
check "XCOPY ends with 0" grep -q "^# XCOPY's exit code: 0$" <<< "$hold_out"

mkdir "$run/flush"
printf 'flushed bytes' > "$run/flush/ro.txt"
services flush "$runw\\flush" ro.txt
check "the flushed file keeps its bytes" [ "$(cat "$run/flush/ro.txt")" = "flushed bytes" ]

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

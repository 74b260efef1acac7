#!/usr/bin/env bash
# The INI differential check under Wine, in the tests' own prefix, with code
# page 936 as the ANSI code page whatever the caller's locale.
#   usage: ini_diff.sh <ini_diff.exe, or the cross build dir holding it>
# The exit code is the program's: 0 when the engine agrees with the platform
# (or differs only where a case says why).
set -u

exe="${1:?usage: $0 <ini_diff.exe or cross build dir>}"
[ -d "$exe" ] && exe="$exe/ini_diff.exe"
[ -f "$exe" ] || { echo "ini_diff.sh: $exe is missing" >&2; exit 2; }
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"

source "$(dirname "$0")/../../scripts/wine-env.sh"
make_wine_prefix || { echo "ini_diff.sh: no Wine prefix" >&2; exit 2; }

mkdir -p "$E2E_SCRATCH"
work="$(mktemp -d "$E2E_SCRATCH/ini_diff.XXXXXX")"
name="$(basename "$work")"
trap 'rm -rf "$work"' EXIT

# The program runs from D: too: the prefix has no drive for the build folder.
cp "$exe" "$work/ini_diff.exe"
LC_ALL=zh_CN.UTF-8 wine "D:\\$name\\ini_diff.exe" "D:\\$name\\cases"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# tests, the fuzzer for a bounded time, and the end-to-end tests under Wine in
# both code pages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
# One virtual display for all the windows of the run, unless there is one.
source "$top/scripts/wine-env.sh"
if ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
  unset DISPLAY
  ensure_display
fi
# One wineserver for the whole run. Wine starts its own with -p0: it shuts
# the prefix down as soon as its last program ends, and a program that starts
# during that shutdown goes down with it, so a test between two programs
# would lose its next one.
make_wine_prefix
wineserver -p >/dev/null 2>&1 || true
# And one desktop: see tests/windows/keep_desktop.cpp.
wine "$top/build/win/keep_desktop.exe" >/dev/null 2>&1 &
trap 'wineserver -k 2>/dev/null || true; stop_own_display' EXIT
# The Wine tests share one wineserver and one display: more than four at a
# time only makes each slower, and their waits are timed.
jobs=${TEST_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
cd "$top/build/native"
ctest --output-on-failure -j "$jobs" "$@"

# The native tests once more under AddressSanitizer and UndefinedBehavior-
# Sanitizer, and the end-of-program race under ThreadSanitizer.
for sanitize in address,undefined thread; do
  out="$top/build/native-${sanitize%%,*}"
  cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=$sanitize >/dev/null
  if [ $sanitize = thread ]; then
    cmake --build "$out" -j "$(nproc)" --target end_tests
    (cd "$out" && END_TEST_ROUNDS=40 ctest --output-on-failure -j "$(nproc)" -R '^(EndProgram|Globals)\.')
  else
    cmake --build "$out" -j "$(nproc)"
    (cd "$out" && ctest --output-on-failure -j "$(nproc)" -E '^ini_fuzz$')
  fi
done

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
  trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
fi
cd "$top/build/native"
ctest --output-on-failure -j "$(nproc)" "$@"

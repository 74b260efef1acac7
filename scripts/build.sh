#!/usr/bin/env bash
# Builds the helper and the Windows test programs (MinGW cross build in
# build/win) and the native tests (build/native).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cmake -S "$top" -B "$top/build/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$top/build/win" -j "$jobs"
if [ "${1:-}" != "--windows-only" ]; then
  cmake -S "$top" -B "$top/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWINDOWS_BUILD_DIR="$top/build/win" >/dev/null
  cmake --build "$top/build/native" -j "$jobs"
fi

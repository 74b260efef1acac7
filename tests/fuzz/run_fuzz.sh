#!/bin/bash
# Builds the INI fuzz target with clang (libFuzzer, ASan, UBSan) and runs it
# for a bounded time; any finding fails the script.
#   FUZZ_SECONDS  how long to run (default 60)
#   FUZZ_OUT      build and work folder (default /tmp/ini-fuzz)
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-/tmp/ini-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/frame/ini.cpp" "$root/tests/fuzz/ini_fuzz.cpp" -o "$out/ini_fuzz"

# Work on a copy so that the checked-in seeds stay small.
cp -n "$root"/tests/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
"$out/ini_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"

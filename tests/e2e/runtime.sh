#!/usr/bin/env bash
# The C++ runtime as the helper links it (the library's error paths wrapped,
# see frame/win32/mingw_runtime.cpp): every error still throws and is
# caught, and an escaping exception still ends the program by abort, now
# without the library's message.
#   runtime.sh <cross build dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/../../scripts/wine-env.sh"
begin_e2e_run runtime
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failed=$((failed + 1)); fi
}

wine "$build/runtime_check.exe" errors > "$run/errors.out" 2>&1
status=$?
tr -d '\r' < "$run/errors.out"
check "every library error was thrown and caught" [ "$status" = 0 ]
check "all six of them" [ "$(grep -c '^ok - ' "$run/errors.out")" = 6 ]

wine "$build/runtime_check.exe" terminate > "$run/terminate.out" 2> "$run/terminate.err"
status=$?
check "an escaping exception aborts (exit code 3)" [ "$status" = 3 ]
check "at the throw" sh -c "! grep -q 'still running' '$run/terminate.out'"
check "without the library's terminate message" sh -c "! grep -q 'terminate called' '$run/terminate.err'"

# The helper itself links without them: no terminate message, no demangler
# (its "construction vtable for"), and the exe stays small.
check "the helper holds no terminate message" sh -c "! grep -aq 'terminate called' '$build/Update.exe'"
check "nor the demangler" sh -c "! grep -aq 'construction vtable for' '$build/Update.exe'"
check "the helper is at most 300 KB" [ "$(stat -c %s "$build/Update.exe")" -le 307200 ]
[ "$failed" = 0 ]

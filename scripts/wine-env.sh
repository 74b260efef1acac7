# Sourced by the end-to-end tests: a Wine prefix of the tests' own, whose only
# drive besides C: is D:, mapped to a scratch folder, so that a removal gone
# wrong cannot reach the machine's files.
#   E2E_PREFIX   the prefix (default: /tmp/update-helper-wine)
#   E2E_SCRATCH  the folder behind D: (default: $E2E_PREFIX/scratch)
export WINEPREFIX="${E2E_PREFIX:-/tmp/update-helper-wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
E2E_SCRATCH="${E2E_SCRATCH:-$WINEPREFIX/scratch}"
# The helper starts the system folder's cmd.exe, whatever COMSPEC says: in
# the tests' prefix that is tests/windows/cmd_stand_in.cpp, which runs
# %TEST_INTERPRETER% in its place (default: Wine's cmd, kept beside it as
# wine_cmd.exe, which a test names as $E2E_REAL_CMD).
E2E_CMD_STAND_IN="${E2E_CMD_STAND_IN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/win/cmd_stand_in.exe}"
export E2E_REAL_CMD='C:\windows\system32\wine_cmd.exe'
e2e_system32="$WINEPREFIX/drive_c/windows/system32"

wine_prefix_ready() {
  [ -f "$WINEPREFIX/.ready" ] && [ ! -e "$WINEPREFIX/dosdevices/z:" ] && [ -f "$e2e_system32/wine_cmd.exe" ]
}

make_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if ! wine_prefix_ready; then
      rm -rf "$WINEPREFIX"
      WINEARCH=win32 wineboot -i >/dev/null 2>&1
      # A program that crashes ends at once, with its crash code, instead of
      # waiting behind Wine's crash dialog where no one answers it.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      # Wine's cmd is a builtin, which Wine loads in place of any file of
      # that name unless told to load the file.
      wine reg add 'HKCU\Software\Wine\DllOverrides' /v cmd.exe /d native /f >/dev/null 2>&1
      wineserver -w
      cp "$e2e_system32/cmd.exe" "$e2e_system32/wine_cmd.exe"
      rm -f "$WINEPREFIX/dosdevices/z:"
      mkdir -p "$E2E_SCRATCH"
      ln -sfn "$E2E_SCRATCH" "$WINEPREFIX/dosdevices/d:"
      touch "$WINEPREFIX/.ready"
    fi
    # A rebuilt stand-in replaces the old in one rename: a program that is
    # starting it keeps the file it opened.
    if ! cmp -s "$E2E_CMD_STAND_IN" "$e2e_system32/cmd.exe"; then
      [ -f "$E2E_CMD_STAND_IN" ] || { echo "no $E2E_CMD_STAND_IN: build first" >&2; exit 1; }
      cp "$E2E_CMD_STAND_IN" "$e2e_system32/cmd.exe.new" && mv -f "$e2e_system32/cmd.exe.new" "$e2e_system32/cmd.exe"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# A display for the windows: the caller's, or a private Xvfb, whose pid is
# then in E2E_XVFB_PID for the caller to stop.
ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      E2E_XVFB_PID=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return; sleep 0.1; done
    fi
  done
  echo "no display" >&2; return 1
}

# Undoes ensure_display. Wine keeps its desktop on the display it first
# used, so the prefix's wine processes go with a display of our own.
stop_own_display() {
  if [ -n "${E2E_XVFB_PID:-}" ]; then
    wineserver -k 2>/dev/null || true
    kill "$E2E_XVFB_PID" 2>/dev/null || true
  fi
}

# The start of an end-to-end script: the prefix, a display, and a scratch
# folder of its own, $run on Linux and $runw as Windows sees it, removed at
# the end.
begin_e2e_run() {  # begin_e2e_run NAME
  make_wine_prefix
  ensure_display
  run=$(mktemp -d "$E2E_SCRATCH/$1.XXXXXX")
  runw="D:\\$(basename "$run")"
  trap 'rm -rf "$run"; stop_own_display' EXIT
}

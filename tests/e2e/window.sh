#!/usr/bin/env bash
# The helper's window and message boxes under Wine, worked by window_driver:
# the progress window's layout, the close confirmation and its answers, the
# error box of a missing install folder, and a screenshot of the window.
#   usage: window.sh <cross build dir>
# The locale (LC_ALL) comes from CTest; the test passes in each.
set -u

build="$(cd "${1:?usage: $0 <cross build dir>}" && pwd)"
for program in Update window_driver fake_cmd; do
  [ -f "$build/$program.exe" ] || { echo "window.sh: $build/$program.exe is missing" >&2; exit 2; }
done

source "$(dirname "$0")/../../scripts/wine-env.sh"
make_wine_prefix || { echo "window.sh: no Wine prefix" >&2; exit 2; }
# Parallel runs share the wineserver and so one Windows desktop (the
# foreground, the pointer, the keys), which lives on the display of the first
# run: one run at a time, from its display until its cleanup.
exec 8>"$WINEPREFIX.window.lock"
flock -w 500 8 || { echo "window.sh: another run holds $WINEPREFIX.window.lock" >&2; exit 2; }

# Two runs that start a display at once can pick the same number; the loser's
# Xvfb ends at once and it would work on the winner's screen until that goes.
# So a private display counts only once its own Xvfb is seen to stay up.
had_display="${DISPLAY:-}"
xvfb_pid=""
for _ in 1 2 3 4 5; do
  ensure_display 8>&- || exit 2
  [ "${DISPLAY:-}" = "$had_display" ] && break
  xvfb_pid="$!"
  sleep 1
  kill -0 "$xvfb_pid" 2>/dev/null && break
  xvfb_pid=""
  DISPLAY="$had_display"
  [ -n "$had_display" ] || unset DISPLAY
done
[ -n "$xvfb_pid" ] || [ -n "$had_display" ] || { echo "window.sh: no display of its own" >&2; exit 2; }

mkdir -p "$E2E_SCRATCH"
work="$(mktemp -d "$E2E_SCRATCH/window.XXXXXX")"
name="$(basename "$work")"
windows_dir="D:\\$name"

cleanup() {
  # The driver's job ends the helper and its interpreter; this catches what a
  # killed driver left: only processes whose command line names our folder.
  local pids
  pids="$(pgrep -f -- "$name" || true)"
  [ -n "$pids" ] && kill $pids 2>/dev/null
  rm -rf "$work"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

cp "$build/window_driver.exe" "$build/fake_cmd.exe" "$work/"
mkdir -p "$work/install/Updata"
echo "new" > "$work/install/Updata/file.txt"

# The prefix's cmd.exe runs fake_cmd in its place (scripts/wine-env.sh).
export TEST_INTERPRETER="$windows_dir\\fake_cmd.exe"
export FAKE_CMD_SLEEP_MS=forever
export FAKE_CMD_LOG="$windows_dir\\fake_cmd.log"

passed=0
failed=0
result() {  # result <0 when good> <what>
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); echo "ok - $2"
  else failed=$((failed + 1)); echo "not ok - $2"; fi
}

# A fresh folder for each run of the helper: Update.exe and, when given,
# its settings file, written as code page 936 bytes.
app=""
new_app() {  # new_app <tag> [settings text in UTF-8]
  app="$work/$1"
  mkdir -p "$app"
  cp "$build/Update.exe" "$app/"
  if [ $# -ge 2 ]; then
    printf '%s' "$2" | iconv -f UTF-8 -t GBK > "$app/Update.ini" || return 1
  fi
}

driver() {  # driver <scenario> <tag>
  wine "$work/window_driver.exe" "$1" "$windows_dir\\$2\\Update.exe" 2>"$work/$2.err" 8>&- | sed -u 's/\r$//'
  return "${PIPESTATUS[0]}"
}

# The pointer's look where it is now, as the X server shows it: size, hot
# spot and a digest of the pixels. Wine keeps cursor handles per process, so
# the helper's cursor cannot be compared from the driver; the picture can.
cursor_at() {  # cursor_at <x> <y>
  xdotool mousemove "$1" "$2" && sleep 0.3 && xdotool mousemove "$(($1 + 1))" "$2" && sleep 0.5
  python3 - <<'EOF'
import ctypes, hashlib
x11 = ctypes.CDLL("libX11.so.6")
fixes = ctypes.CDLL("libXfixes.so.3")
class Image(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
fixes.XFixesGetCursorImage.restype = ctypes.POINTER(Image)
fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
image = fixes.XFixesGetCursorImage(display).contents
pixels = bytes(b for k in range(image.width * image.height)
               for b in (image.pixels[k] & 0xFFFFFFFF).to_bytes(4, "little"))
print("%dx%d@%d,%d:%s" % (image.width, image.height, image.xhot, image.yhot,
                          hashlib.sha1(pixels).hexdigest()[:16]))
EOF
}

installed="[目录]"$'\r\n'"安装目录=$windows_dir\\install"$'\r\n'

# --- The progress window, with a screenshot while it is up ------------------
new_app window "$installed"
WINDOW_DRIVER_HOLD_MS=8000 driver window window > "$work/window.out" &
driver_pid=$!
for _ in $(seq 200); do
  grep -q "window up for the screenshot" "$work/window.out" 2>/dev/null && break
  kill -0 "$driver_pid" 2>/dev/null || break
  sleep 0.1
done
shot_dir="$build/screenshots"
mkdir -p "$shot_dir"
shot="$shot_dir/window-${LC_ALL:-default}.png"
if grep -q "window up for the screenshot" "$work/window.out"; then
  import -window root -crop 254x51+50+50 +repage "$shot"
  result $? "screenshot taken: $shot"
  # The label lies at (19,12)-(236,36) in the client area, one border pixel in.
  dark="$(/usr/bin/convert "$shot" -crop 217x24+20+13 +repage -colorspace Gray \
          -threshold 50% -format '%[fx:1-mean]' info: 2>/dev/null)"
  light="$(/usr/bin/convert "$shot" -crop 6x6+3+3 +repage -colorspace Gray \
           -format '%[fx:mean]' info: 2>/dev/null)"
  echo "# label area dark share: ${dark:-?}, background brightness: ${light:-?}"
  awk -v d="${dark:-0}" 'BEGIN { exit !(d > 0.02 && d < 0.6) }'
  result $? "the label area shows text (dark share between 0.02 and 0.6)"
  awk -v l="${light:-0}" 'BEGIN { exit !(l > 0.5) }'
  result $? "the window's background is light"
  read -r _ _ _ lx ly _ wx wy _ ax ay < <(grep "^# probes:" "$work/window.out")
  label_cursor="$(cursor_at "$lx" "$ly")"
  wait_cursor="$(cursor_at "$wx" "$wy")"
  arrow_cursor="$(cursor_at "$ax" "$ay")"
  echo "# pointer over the label: $label_cursor; wait probe: $wait_cursor; arrow probe: $arrow_cursor"
  [ -n "$wait_cursor" ] && [ "$wait_cursor" != "$arrow_cursor" ]
  result $? "the wait and arrow cursors look different on the X server"
  [ -n "$label_cursor" ] && [ "$label_cursor" = "$wait_cursor" ]
  result $? "the pointer over the label shows the wait cursor"
else
  result 1 "the window came up for the screenshot"
fi
wait "$driver_pid"
result $? "driver: window"
sed 's/^/  /' "$work/window.out"

# --- Close requests and their answers ----------------------------------------
new_app close "$installed"
driver close close > "$work/close.out"
result $? "driver: close"
sed 's/^/  /' "$work/close.out"
if [ -f "$work/fake_cmd.log" ]; then
  echo "# the interpreter was called as:"
  iconv -f UTF-8 -t UTF-8 -c "$work/fake_cmd.log" | tr -d '\r' | sed 's/^/#   /'
fi

# --- The error box: no settings file, no key, or the key set to the marker ---
error_cases=(
  "no-file|"
  "no-key|[目录]"$'\r\n'"升级文件夹=D:\\nowhere"$'\r\n'
  "marker|[目录]"$'\r\n'"安装目录=错误"$'\r\n'
)
for case in "${error_cases[@]}"; do
  tag="${case%%|*}"
  text="${case#*|}"
  if [ "$tag" = no-file ]; then new_app "$tag"; else new_app "$tag" "$text"; fi
  before="$(cd "$app" && find . -printf '%p %s %T@\n' | sort)"
  driver error "$tag" > "$work/$tag.out"
  result $? "driver: error ($tag)"
  sed 's/^/  /' "$work/$tag.out"
  after="$(cd "$app" && find . -printf '%p %s %T@\n' | sort)"
  [ "$before" = "$after" ]
  result $? "error ($tag): nothing written next to the exe"
  [ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") | sed 's/^/#   /'
done

for f in "$work"/*.err; do
  [ -s "$f" ] && { echo "# stderr of $(basename "$f" .err):"; sed 's/^/#   /' "$f" | head -20; }
done
echo "window.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]

#!/usr/bin/env bash
# Builds the helper and shows one real update under Wine: version 1 of the
# sample main program hands its update to the helper and exits (a few
# seconds late, so the helper's window can be seen waiting for it); the
# helper applies the update and starts version 2.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The rest runs in a shell started once the locale is there: the C library
# tries its locale archive once per process, so a shell that looked up a
# locale before zh_CN.UTF-8 was generated never finds it.
if [ -z "${DEMO_DEPS_READY:-}" ]; then
  bash "$top/scripts/install-deps.sh"
  export DEMO_DEPS_READY=1
  exec bash "$top/scripts/demo.sh" "$@"
fi
bash "$top/scripts/build.sh" --windows-only
build="$top/build/win"
source "$top/scripts/wine-env.sh"
source "$top/scripts/sample.sh"
make_wine_prefix
if ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
  unset DISPLAY
  ensure_display
fi
export LC_ALL="${LC_ALL:-zh_CN.UTF-8}"

dir="$E2E_SCRATCH/demo/示例程序"
win='D:\demo\示例程序'
rm -rf "$E2E_SCRATCH/demo"
state=$(sample_state "$win")
rm -rf "$state"
deploy_sample "$build" "$dir"
snapshot() { (cd "$dir" && find . -type f -printf '%P\n' | sort | while read -r f; do
  printf '  %-22s %8s bytes  %s\n' "$f" "$(stat -c %s "$f")" "$(md5sum < "$f" | cut -c1-8)"; done); }
entry() { iconv -f GBK -t UTF-8 < "$dir/Config.ini" | tr -d '\r' | grep '^版本号=' || echo "(none)"; }

echo "Install directory $win (Linux: $dir), before:"
snapshot
echo "  Config.ini: $(entry)"
echo
echo "Starting version 1 (it starts the helper, then exits after 4 s)..."
(cd "$dir" && SAMPLE_EXIT_DELAY_MS=4000 wine "$win\\Sample.exe" >/dev/null 2>&1) &
version1=$!
wine "$build/ui_tool.exe" wait-window "$win" >/dev/null 2>&1
sleep 0.5
mkdir -p "$top/build/demo"
shot="$top/build/demo/helper-window.png"
import -window root -crop 354x151+0+0 "$shot"
echo "Screenshot of the helper's window while it waits: $shot"
wait "$version1"
wait_for_version_2 "$state" || { echo "version 2 did not report" >&2; exit 1; }

echo
echo "After:"
snapshot
echo "  Config.ini: $(entry)"
if [ -e "$dir/Updata" ]; then echo "  Updata: still there"; else echo "  Updata: removed"; fi
echo "  what the sample told (sample.log in its folder of the user's own):"
sed 's/^/    /; s/\r$//' "$state/sample.log"
stop_own_display

#!/usr/bin/env bash
# Makes the tests' Wine prefix once; the other end-to-end tests need it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/wine-env.sh"
make_wine_prefix
ls "$WINEPREFIX/dosdevices/c:" >/dev/null
[ ! -e "$WINEPREFIX/dosdevices/z:" ]
echo "wine prefix ready: $WINEPREFIX"

#!/usr/bin/env bash
# Takes docs/screenshot-windows.png: ZOR514.exe of the windows-cross build on
# a small Wine virtual desktop under Xvfb, cropped to that desktop.
#   bash tests/wine/screenshot.sh [BUILD_DIR]   (default build/windows-cross)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-build/windows-cross}
exe="$root/$build/src/ZOR514.exe"
driver="$root/$build/tests/wine/driver/zor514drv.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "build $build first (cmake --preset windows-cross)" >&2; exit 1; }
source scripts/lib/wine.sh

size=560x190
work=$(mktemp -d /tmp/zor514-shot.XXXXXX)
cleanup() {
  wine_stop
  if [ -n "${program:-}" ]; then wait "$program" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

wine_make_prefix "$root/build/wine-screenshot/prefix" "$size"
wine_start_xvfb
wine_start_desktop "$WINE_DESKTOP" "$size"
# A recorded opening at minute 7, the window at its default place.
printf '%s\r\n' ';ini file for ZOR514' ';' '[Previously]' \
  ';Records minutes past hour application last opened.' 'Opened At=7' '' '[Position and size]' \
  ";Records position and size of application's form" 'Top of window- from top of screen=10' \
  'Left=30' 'Height=100' 'Width=500' >"$work/ZOR514ini.txt"
(cd "$work" && exec wine "$exe" >/dev/null 2>&1) &
program=$!
(cd "$work" && wine "$driver" wait-window 20000 2>/dev/null)
sleep 1
import -window root -crop "$size+0+0" +repage "$root/docs/screenshot-windows.png"
(cd "$work" && wine "$driver" close main 2>/dev/null)
echo "docs/screenshot-windows.png written"

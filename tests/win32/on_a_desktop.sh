#!/usr/bin/env bash
# Runs the Win32 file layer tests' ProgramKillRoundsTest with the real
# ZOR514.exe on a Wine desktop of its own: Xvfb, a prefix of its own (made
# here, so that ending its wineserver touches no other test) and the
# virtual desktop every program of the prefix opens on.
#
# When the tests fail, it tells what the desktop shows then: its windows
# (each dialog with its text, through the Wine tests' driver DRIVER.EXE), a
# picture of the screen, and the stacks of the Windows programs still running.
#
#   tests/win32/on_a_desktop.sh TESTS.EXE ZOR514.EXE PREFIX DRIVER.EXE
set -euo pipefail
tests=$1
program=$2
prefix=$3
driver=$4
source "$(dirname "$0")/../../scripts/lib/wine.sh"
trap wine_stop EXIT
DISPLAY='' wine_make_prefix "$prefix" 1024x768
display_start_xvfb 1280x1024
wine_start_desktop "$WINE_DESKTOP" 1024x768
code=0
ZOR514_PROGRAM=$(winepath -w "$program") wine "$tests" \
  '--gtest_filter=ProgramKillRoundsTest.*' || code=$?
if [ "$code" -ne 0 ]; then
  picture=$prefix/failure.png
  echo "on_a_desktop.sh: the tests failed (exit $code); what the desktop shows now:"
  timeout 20 wine "$driver" windows || echo "(the driver's list did not come)"
  import -window root "$picture" && echo "picture of the screen: $picture"
  echo "stacks of the Windows programs still running:"
  timeout 60 winedbg --command "bt all" |
    awk '/^Backtracing for thread/ { keep = index($0, "(C:\\windows\\") == 0 } keep' ||
    echo "(winedbg did not answer)"
fi
exit "$code"

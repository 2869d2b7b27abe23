#!/usr/bin/env bash
# Runs Win32 file layer tests that need the real ZOR514.exe on a Wine desktop
# (ProgramKillRoundsTest, ProgramTwoCopiesTest): Xvfb, and the virtual
# desktop every program of the prefix opens on, in one of the Wine suite's
# prefixes: the one ctest's resource allocation gave the test
# (CTEST_RESOURCE_GROUP_0_WINE="id:K,slots:1"), or else the first no other
# test holds. The prefix is held by its lock PREFIXES/K.lock, as the Wine
# suite's tests hold theirs, and its wineserver ended afterwards.
#
#   tests/win32/on_a_desktop.sh TESTS.EXE ZOR514.EXE PREFIXES GTEST_FILTER
set -euo pipefail
tests=$1
program=$2
prefixes=$3
filter=$4
source "$(dirname "$0")/../../scripts/lib/wine.sh"
id=
if [[ ${CTEST_RESOURCE_GROUP_0_WINE:-} =~ id:([0-9]+) ]]; then
  id=${BASH_REMATCH[1]}
  exec 9>"$prefixes/$id.lock"
  flock 9
else
  while [ -z "$id" ]; do
    for lock in "$prefixes"/*.lock; do
      exec 9>"$lock"
      if flock -n 9; then
        id=$(basename "$lock" .lock)
        break
      fi
    done
    [ -n "$id" ] || sleep 0.2
  done
fi
wine_env "$prefixes/$id"
trap wine_stop EXIT
display_start_xvfb 1280x1024
wine_start_desktop "$WINE_DESKTOP" 1024x768
code=0
ZOR514_PROGRAM=$(winepath -w "$program") wine "$tests" "--gtest_filter=$filter" || code=$?
# A failure tells what the desktop shows then: its windows (each dialog with
# its text, through the Wine tests' driver), a picture of the screen, and the
# stacks of the Windows programs still running.
if [ "$code" -ne 0 ]; then
  driver=$(dirname "$program")/../tests/wine/driver/zor514drv.exe
  picture=$(mktemp /tmp/zor514-desktop-failure.XXXXXX.png)
  echo "on_a_desktop.sh: the tests failed (exit $code); what the desktop shows now:"
  timeout 20 wine "$driver" windows || echo "(the driver's list did not come)"
  import -window root "$picture" && echo "picture of the screen, kept: $picture"
  echo "stacks of the Windows programs still running:"
  timeout 60 winedbg --command "bt all" |
    awk '/^Backtracing for thread/ { keep = index($0, "(C:\\windows\\") == 0 } keep' ||
    echo "(winedbg did not answer)"
fi
exit "$code"

#!/usr/bin/env bash
# Runs the Win32 file layer tests' ProgramKillRoundsTest with the real
# ZOR514.exe on a Wine desktop of its own: Xvfb, a prefix of its own (made
# here, so that ending its wineserver touches no other test) and the
# virtual desktop every program of the prefix opens on.
#
#   tests/win32/on_a_desktop.sh TESTS.EXE ZOR514.EXE PREFIX
set -euo pipefail
tests=$1
program=$2
prefix=$3
source "$(dirname "$0")/../../scripts/lib/wine.sh"
trap wine_stop EXIT
DISPLAY='' wine_make_prefix "$prefix" 1024x768
display_start_xvfb 1280x1024
wine_start_desktop "$WINE_DESKTOP" 1024x768
ZOR514_PROGRAM=$(winepath -w "$program") wine "$tests" \
  '--gtest_filter=ProgramKillRoundsTest.*'

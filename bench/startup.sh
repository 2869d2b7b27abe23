#!/usr/bin/env bash
# Start-up and footprint of the program against its baselines, side by side
# in one run, the programs alternating: on GTK under a private Xvfb with
# openbox, and on Win32 under Wine in a virtual desktop. Prints medians,
# quartiles and round-by-round ratios (see bench/startup/stats.h).
#
#   bench/startup.sh [--runs N] [--linux-build DIR] [--windows-build DIR] [--out DIR]
#                    [--linux-program FILE] [--windows-program FILE]
#
# DIR defaults: build/bench and build/windows-dev (configured with
# their presets); the needed targets are built there first. A side whose
# build directory is missing is skipped. --linux-program and
# --windows-program measure that build of the program (another version, say)
# instead of the one in DIR, against the same baselines. Results go to --out
# (default build/startup-results): gtk.txt, gtk.csv, win32.txt.
#
# The programs: ZOR514, then `labels` (the same window by hand), `labels+icon`
# (that and the program's icon, for information: the icon's share), `empty`
# (an empty window of the same size), all three built as users build such
# programs (bench/startup/CMakeLists.txt), and for information
# `labels-hardened` (the labels baseline with the program's hardening).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=30
linux_build=build/bench
windows_build=build/windows-dev
out=build/startup-results
linux_program=""
windows_program=""
source bench/lib/options.sh
bench_options "$0 [--runs N] [--linux-build DIR] [--windows-build DIR] [--out DIR]
  [--linux-program FILE] [--windows-program FILE]" "$@"

if [ -f "$linux_build/CMakeCache.txt" ]; then
  cmake --build "$linux_build" --target ZOR514 baseline_gtk_empty baseline_gtk_labels \
    baseline_gtk_labels_icon baseline_gtk_labels_hardened zor514_startup_x11 -j4 >/dev/null
  b="$linux_build"
  echo "== GTK under Xvfb + openbox, $runs runs each ($(bench_load), $(date -u +%H:%M) UTC)"
  "$b/bench/startup/zor514_startup_x11" --runs "$runs" --settings "$settings" --csv "$out/gtk.csv" \
    "ZOR514=${linux_program:-$b/src/ZOR514}" "labels=$b/bench/startup/baseline_gtk_labels" \
    "labels+icon=$b/bench/startup/baseline_gtk_labels_icon" \
    "empty=$b/bench/startup/baseline_gtk_empty" \
    "labels-hardened=$b/bench/startup/baseline_gtk_labels_hardened" | tee "$out/gtk.txt"
  echo "(after: $(bench_load))"
else
  echo "== GTK: no build in $linux_build, skipped"
fi

if [ -f "$windows_build/CMakeCache.txt" ]; then
  cmake --build "$windows_build" --target ZOR514 baseline_win32_empty baseline_win32_labels \
    baseline_win32_labels_icon baseline_win32_labels_hardened zor514_startup_win32 -j4 >/dev/null
  source scripts/lib/wine.sh
  trap wine_stop EXIT
  # Every program of the prefix opens on the virtual desktop $WINE_DESKTOP
  # (with its taskbar), which is started here first.
  wine_make_prefix "$out/wineprefix" 1024x768
  display_start_xvfb 1280x1024
  wine_start_desktop "$WINE_DESKTOP" 1024x768
  sleep 2
  b="$windows_build"
  w() { winepath -w "$1"; }
  echo "== Win32 under Wine (virtual desktop $WINE_DESKTOP, 1024x768, with its taskbar), $runs runs each" \
    "($(bench_load), $(date -u +%H:%M) UTC)"
  wine "$b/bench/startup/zor514_startup_win32.exe" --runs "$runs" --settings "$(w "$settings")" \
    "ZOR514=$(w "${windows_program:-$b/src/ZOR514.exe}")" \
    "labels=$(w "$b/bench/startup/baseline_win32_labels.exe")" \
    "labels+icon=$(w "$b/bench/startup/baseline_win32_labels_icon.exe")" \
    "empty=$(w "$b/bench/startup/baseline_win32_empty.exe")" \
    "labels-hardened=$(w "$b/bench/startup/baseline_win32_labels_hardened.exe")" |
    tr -d '\r' | tee "$out/win32.txt"
  echo "(after: $(bench_load))"
else
  echo "== Win32: no build in $windows_build, skipped"
fi

#!/usr/bin/env bash
# What a start costs, counted rather than timed, so that the figures do not
# move with the machine's load; to set beside the timings of bench/startup.sh.
#   GTK:   the instructions the process executes from exec to entering its
#          main loop (the window is shown, its map requested) and in all, with
#          the window closed as soon as it is mapped (callgrind counts them).
#   Win32: the wineserver requests of the program's thread from its start to
#          the first show of its window, and in all, with the window closed as
#          soon as it is shown (the server logs every request).
# For ZOR514 and the labels baselines (built plainly, and for information
# with the program's hardening); one start each after a warm-up start.
#
#   bench/startup_profile.sh [--linux-build DIR] [--windows-build DIR] [--out DIR]
#                            [--linux-program FILE] [--windows-program FILE]
#
# As bench/startup.sh: DIR defaults build/bench and build/windows-dev,
# a side without its build is skipped, the --*-program options count another
# build of the program. Results go to --out (default build/startup-profile).
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=build/bench
windows_build=build/windows-dev
out=build/startup-profile
linux_program=""
windows_program=""
source bench/lib/options.sh
bench_options "$0 [--linux-build DIR] [--windows-build DIR] [--out DIR]
  [--linux-program FILE] [--windows-program FILE]" "$@"
source scripts/lib/deps.sh

if [ -f "$linux_build/CMakeCache.txt" ]; then
  ensure_packages "${PROFILE_PACKAGES[@]}"
  cmake --build "$linux_build" --target ZOR514 baseline_gtk_labels baseline_gtk_labels_icon \
    baseline_gtk_labels_hardened zor514_startup_x11 -j4 >/dev/null
  b="$linux_build"
  echo "== GTK: instructions (callgrind), one start each"
  printf '%-16s %16s %16s\n' program "to main loop" "in all"
  for entry in "ZOR514=${linux_program:-$b/src/ZOR514}" \
    "labels=$b/bench/startup/baseline_gtk_labels" \
    "labels+icon=$b/bench/startup/baseline_gtk_labels_icon" \
    "labels-hardened=$b/bench/startup/baseline_gtk_labels_hardened"; do
    name=${entry%%=*}
    program=$(realpath "${entry#*=}")
    # The driver starts this wrapper, which becomes the program under callgrind
    # (same process, so the driver follows its window and its exit).
    wrapper="$out/run-$name.sh"
    rm -f "$out/callgrind-$name".*
    printf '#!/bin/sh\nexec valgrind -q --tool=callgrind --dump-before=gtk_main --callgrind-out-file=%s "%s"\n' \
      "$out/callgrind-$name.%p" "$program" >"$wrapper"
    chmod +x "$wrapper"
    "$b/bench/startup/zor514_startup_x11" --runs 1 --warmup 1 --settings "$settings" \
      "$name=$wrapper" >/dev/null
    # The first start is the warm-up: the later of the two counts.
    final=$(ls -t "$out/callgrind-$name".* | grep -v '\.1$' | head -1)
    first=$(awk '/^totals:/ {print $2}' "$final.1")
    rest=$(awk '/^totals:/ {print $2}' "$final")
    printf '%-16s %16d %16d\n' "$name" "$first" "$((first + rest))"
  done | tee "$out/gtk.txt"
else
  echo "== GTK: no build in $linux_build, skipped"
fi

if [ -f "$windows_build/CMakeCache.txt" ]; then
  cmake --build "$windows_build" --target ZOR514 baseline_win32_labels baseline_win32_labels_icon \
    baseline_win32_labels_hardened zor514_startup_win32 -j4 >/dev/null
  source scripts/lib/wine.sh
  trap wine_stop EXIT
  wine_make_prefix "$out/wineprefix" 1024x768
  # A wineserver of its own for the prefix that logs every request.
  source bench/lib/wineserver_log.sh
  server_log="$out/wineserver.log"
  bench_logging_wineserver "$server_log"
  display_start_xvfb 1280x1024
  wine_start_desktop "$WINE_DESKTOP" 1024x768
  b="$windows_build"
  w() { winepath -w "$1"; }
  echo "== Win32 under Wine: wineserver requests of the program's thread, one start each"
  printf '%-16s %16s %16s\n' program "to first show" "in all"
  for entry in "ZOR514=${windows_program:-$b/src/ZOR514.exe}" \
    "labels=$b/bench/startup/baseline_win32_labels.exe" \
    "labels+icon=$b/bench/startup/baseline_win32_labels_icon.exe" \
    "labels-hardened=$b/bench/startup/baseline_win32_labels_hardened.exe"; do
    name=${entry%%=*}
    from=$(($(stat -c %s "$server_log") + 1))
    wine "$b/bench/startup/zor514_startup_win32.exe" --runs 1 --warmup 1 \
      --settings "$(w "$settings")" "$name=$(w "${entry#*=}")" >/dev/null
    # Requests are "TID: name( ... )", replies "TID: name() = ...". A thread's
    # first show of its window: a set_window_pos with SWP_SHOWWINDOW (0x40)
    # on a window over 400 pixels wide. The later of the two starts counts.
    tail -c "+$from" "$server_log" | awk -v name="$name" '
      function hex(s,   v, i) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
      }
      /^[0-9a-f]+: [a-z_]+\(/ && !/^[0-9a-f]+: [a-z_]+\(\) = / {
        tid = substr($1, 1, length($1) - 1)
        count[tid]++
        if ($2 ~ /^set_window_pos\(/ && !(tid in shown) && match($0, /swp_flags=[0-9a-f]+/) &&
            int(hex(substr($0, RSTART + 10, RLENGTH - 10)) / 64) % 2 == 1 &&
            match($0, /window=\{-?[0-9]+,-?[0-9]+;-?[0-9]+/)) {
          split(substr($0, RSTART + 8, RLENGTH - 8), c, /[,;]/)
          if (c[3] - c[1] > 400) { shown[tid] = count[tid]; last = tid }
        }
      }
      END {
        if (last == "") { print name ": no window shown in the server'"'"'s log" > "/dev/stderr"; exit 1 }
        printf "%-16s %16d %16d\n", name, shown[last], count[last]
      }'
  done | tee "$out/win32.txt"
else
  echo "== Win32: no build in $windows_build, skipped"
fi

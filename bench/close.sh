#!/usr/bin/env bash
# The close against a hand-written baseline that does the same file work at
# its close (bench/close/: the settings template when there is none, the file
# read, five whole-file rewrites each written, flushed and replaced, the
# folder flushed once), built as users build such a program (and, for
# information, once more with the program's hardening: `close-hardened`),
# all closed from an idle window: the close is
# requested 500 ms after the window showed (Win32: once the program also
# waits for input), so that the window's first painting is not counted.
# The two programs alternate round by round (paired), through the start-up
# drivers (bench/startup/) with --idle; the "close" ratio is the figure.
# Then, under Wine, the wineserver requests of one close of each (from the
# driver's mark to the end of the program's thread), by request name; with
# --per-call also by the program's own call that made them (one more close
# of each, traced: bench/lib/requests_per_call.py).
#
#   bench/close.sh [--runs N] [--linux-build DIR] [--windows-build DIR] [--out DIR]
#                  [--linux-program FILE] [--windows-program FILE] [--per-call]
#
# As bench/startup.sh: DIR defaults build/bench and build/windows-dev, a side
# without its build is skipped, the --*-program options time another build
# of the program. Every close starts from the 248-byte settings file of
# bench/startup.sh. Results go to --out (default build/close-results).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=60
linux_build=build/bench
windows_build=build/windows-dev
out=build/close-results
linux_program=""
windows_program=""
idle=500
per_call=0
source bench/lib/options.sh
bench_options "$0 [--runs N] [--linux-build DIR] [--windows-build DIR] [--out DIR]
  [--linux-program FILE] [--windows-program FILE] [--per-call]" "$@"

if [ -f "$linux_build/CMakeCache.txt" ]; then
  cmake --build "$linux_build" --target ZOR514 baseline_gtk_close baseline_gtk_close_hardened \
    zor514_startup_x11 -j4 >/dev/null
  b="$linux_build"
  echo "== GTK under Xvfb + openbox, close from an idle window, $runs rounds ($(bench_load), $(date -u +%H:%M) UTC)"
  "$b/bench/startup/zor514_startup_x11" --runs "$runs" --idle "$idle" --settings "$settings" \
    --csv "$out/gtk.csv" "ZOR514=${linux_program:-$b/src/ZOR514}" \
    "close=$b/bench/close/baseline_gtk_close" \
    "close-hardened=$b/bench/close/baseline_gtk_close_hardened" | tee "$out/gtk.txt"
  echo "(after: $(bench_load))"
else
  echo "== GTK: no build in $linux_build, skipped"
fi

if [ -f "$windows_build/CMakeCache.txt" ]; then
  cmake --build "$windows_build" --target ZOR514 baseline_win32_close baseline_win32_close_hardened \
    zor514_startup_win32 -j4 >/dev/null
  source scripts/lib/wine.sh
  trap wine_stop EXIT
  wine_make_prefix "$out/wineprefix" 1024x768
  display_start_xvfb 1280x1024
  wine_start_desktop "$WINE_DESKTOP" 1024x768
  sleep 2
  b="$windows_build"
  w() { winepath -w "$1"; }
  program=${windows_program:-$b/src/ZOR514.exe}
  echo "== Win32 under Wine, close from an idle window, $runs rounds ($(bench_load), $(date -u +%H:%M) UTC)"
  wine "$b/bench/startup/zor514_startup_win32.exe" --runs "$runs" --idle "$idle" \
    --settings "$(w "$settings")" "ZOR514=$(w "$program")" \
    "close=$(w "$b/bench/close/baseline_win32_close.exe")" \
    "close-hardened=$(w "$b/bench/close/baseline_win32_close_hardened.exe")" |
    tr -d '\r' | tee "$out/win32.txt"
  echo "(after: $(bench_load))"

  # One close each, counted: a wineserver of its own that logs every request.
  source bench/lib/wineserver_log.sh
  server_log="$out/wineserver.log"
  bench_logging_wineserver "$server_log"
  wine_start_desktop "$WINE_DESKTOP" 1024x768
  sleep 2
  echo "== Win32 under Wine: wineserver requests of one close from an idle window"
  for entry in "ZOR514=$program" "close=$b/bench/close/baseline_win32_close.exe" \
    "close-hardened=$b/bench/close/baseline_win32_close_hardened.exe"; do
    name=${entry%%=*}
    from=$(($(stat -c %s "$server_log") + 1))
    wine "$b/bench/startup/zor514_startup_win32.exe" --runs 1 --warmup 1 --idle "$idle" \
      --settings "$(w "$settings")" "$name=$(w "${entry#*=}")" >/dev/null
    # Requests are "TID: name( ... )", replies "TID: name() = ...". The close
    # begins at the driver's create_event "zor514-close-requested" (the
    # later of the two starts counts); the program's thread is the one the
    # driver's next get_window_info names (the window's thread).
    tail -c "+$from" "$server_log" | awk -v name="$name" '
      /zor514-close-requested/ { marked++; main = ""; delete byName; total = 0; next }
      marked && main == "" && /get_window_info\(\) = 0/ && match($0, /tid=[0-9a-f]+/) {
        main = substr($0, RSTART + 4, RLENGTH - 4)
      }
      marked && main != "" && /^[0-9a-f]+: [a-z_]+\(/ && !/^[0-9a-f]+: [a-z_]+\(\) = / {
        tid = substr($1, 1, length($1) - 1)
        if (tid != main) next
        request = $2; sub(/\(.*/, "", request)
        total++
        byName[request]++
      }
      END {
        if (!marked) { print name ": no close in the server'"'"'s log" > "/dev/stderr"; exit 1 }
        printf "%-15s %5d requests:", name, total
        for (r in byName) printf " %s %d", r, byName[r]
        printf "\n"
      }'
  done | tee "$out/win32-requests.txt"

  if [ "$per_call" = 1 ]; then
    echo "== Win32 under Wine: the requests of one close, by the program's call that made them"
    for entry in "ZOR514=$program" "close=$b/bench/close/baseline_win32_close.exe"; do
      name=${entry%%=*}
      trace="$out/trace-$name.log"
      bench_logging_wineserver "$trace"
      wine_start_desktop "$WINE_DESKTOP" 1024x768
      sleep 2
      WINEDEBUG=-all,+relay wine "$b/bench/startup/zor514_startup_win32.exe" --runs 1 --warmup 0 \
        --idle "$idle" --settings "$(w "$settings")" "$name=$(w "${entry#*=}")" >/dev/null 2>>"$trace"
      python3 bench/lib/requests_per_call.py "$trace" "$name"
      rm -f "$trace" # a hundred MB or more
    done | tee "$out/win32-requests-per-call.txt"
  fi
else
  echo "== Win32: no build in $windows_build, skipped"
fi

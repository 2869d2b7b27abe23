# shellcheck shell=bash
# Sourced by the benchmarks that count wineserver requests (after
# scripts/lib/wine.sh, with WINEPREFIX set).
#
#   bench_logging_wineserver LOG
#       Ends the prefix's wineserver and starts one in its place that logs
#       every request to LOG (`wineserver -d1`) and stays up while no program
#       runs (-p), so that every program started from then on meets it and
#       not a server of its own. LOG is emptied first and written to its end,
#       so that a program may append its own trace to it in the same order.
#       Fails when none would start.
bench_logging_wineserver() {
  local log=$1 server _
  for _ in 1 2 3 4 5; do
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    : >"$log"
    wineserver -f -p -d1 >/dev/null 2>>"$log" &
    server=$!
    sleep 1
    kill -0 "$server" 2>/dev/null && return 0 # it runs: no other server was left
  done
  echo "no logging wineserver would start for $WINEPREFIX" >&2
  return 1
}

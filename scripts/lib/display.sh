# shellcheck shell=bash
# A private X display, with or without the openbox window manager, and
# waiting with a deadline. Sourced by scripts/run.sh, scripts/screenshots.sh,
# scripts/lib/wine.sh, the benchmarks and the packaging tests.
#
#   wait_for SECONDS COMMAND...
#       Runs COMMAND every tenth of a second until it succeeds; fails when it
#       has not succeeded within SECONDS.
#   display_start_xvfb WxH
#       Starts Xvfb with one screen of WxH on a free display number (chosen by
#       Xvfb itself, so parallel runs never collide). Exports DISPLAY and
#       DISPLAY_XVFB_PID.
#   display_start WxH
#       display_start_xvfb WxH, then openbox on it; waits (10 s at most) until
#       openbox manages the screen. Exports DISPLAY_WM_PID too.
#   display_stop
#       Ends what the two above started, by their ids: each is asked to end
#       (SIGTERM), so that Xvfb removes its lock file and socket, and waited for.

wait_for() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

display_start_xvfb() {
  local fifo display
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/zor514-display.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  export DISPLAY_XVFB_PID=$!
  read -r display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "display.sh: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

# openbox is running and manages the screen; one that has ended (a new
# display can turn clients away for a moment while other servers start and
# stop) is started again.
display_wm_up() {
  if [ -z "${DISPLAY_WM_PID:-}" ] || ! kill -0 "$DISPLAY_WM_PID" 2>/dev/null; then
    [ -z "${DISPLAY_WM_PID:-}" ] || wait "$DISPLAY_WM_PID" 2>/dev/null || true
    openbox --sm-disable >/dev/null 2>&1 &
    DISPLAY_WM_PID=$!
  fi
  wmctrl -m
}

display_start() {
  display_start_xvfb "$1" || return 1
  unset DISPLAY_WM_PID
  if ! wait_for 10 display_wm_up; then
    echo "display.sh: openbox did not take the screen within 10 s" >&2
    return 1
  fi
  export DISPLAY_WM_PID
}

display_stop() {
  local pid
  for pid in "${DISPLAY_WM_PID:-}" "${DISPLAY_XVFB_PID:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  unset DISPLAY_WM_PID DISPLAY_XVFB_PID
  return 0
}

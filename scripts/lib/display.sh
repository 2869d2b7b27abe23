# shellcheck shell=bash
# A private X display with the openbox window manager, and waiting with a
# deadline. Sourced by scripts/screenshots.sh and the packaging tests.
#
#   wait_for SECONDS COMMAND...
#       Runs COMMAND every tenth of a second until it succeeds; fails when it
#       has not succeeded within SECONDS.
#   display_start WxH
#       Starts Xvfb with one screen of WxH on a free display number (chosen by
#       Xvfb itself, so parallel runs never collide) and openbox on it; waits
#       (10 s at most) until openbox manages the screen. Exports DISPLAY,
#       DISPLAY_XVFB_PID and DISPLAY_WM_PID.
#   display_stop
#       Ends what display_start started, by their ids.

wait_for() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

display_start() {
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
  openbox --sm-disable >/dev/null 2>&1 &
  export DISPLAY_WM_PID=$!
  if ! wait_for 10 wmctrl -m; then
    echo "display.sh: openbox did not take the screen within 10 s" >&2
    return 1
  fi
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

#!/usr/bin/env bash
# Installs what is missing, builds ZOR514 and starts it in the directory this
# script was called from: that is where its settings file ZOR514ini.txt lives.
#
#   scripts/run.sh              the Linux program (GTK 3, release build)
#   scripts/run.sh --windows    the Windows program (MinGW-w64 cross-build) under Wine
#
# With a display ($DISPLAY set) the window simply opens. Without one (a server,
# CI) the script starts a virtual screen (Xvfb, with openbox as the window
# manager for the Linux program, a Wine virtual desktop for the Windows one),
# runs the program, saves a screenshot, closes the window as a user would and
# prints the settings file it wrote. A second call shows the minute recorded
# by the first.
set -euo pipefail

here=$PWD
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=lib/deps.sh
source "$repo/scripts/lib/deps.sh"

windows=false
case "${1:-}" in
  "") ;;
  --windows) windows=true ;;
  *)
    echo "usage: scripts/run.sh [--windows]" >&2
    exit 2
    ;;
esac

settings="$here/ZOR514ini.txt"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if $windows && declare -F wine_stop >/dev/null; then wine_stop; fi
}
trap cleanup EXIT

# Tells what the previous run recorded, if anything.
show_previous() {
  local minute
  if [ -f "$settings" ]; then
    minute=$(sed -n 's/^Opened At=\([0-9]*\)\r\{0,1\}$/\1/p' "$settings" | head -n 1)
    echo "The previous run recorded minute ${minute:-(none)} in $settings;" \
      "the window shows it in its first row."
  else
    echo "No $settings yet: the window shows \"No record of previous opening\"."
  fi
}

# Waits (20 s at most) for the program PID to end after a close and prints its
# exit code; otherwise saves a screenshot in DIR and fails.
wait_end() {
  local pid=$1 i rc=0
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    local shot=$2/after-close.png
    import -window root "$shot"
    echo "ZOR514 did not end after the close (an error dialog may be open): see $shot." \
      "Stopping it." >&2
    return 1
  fi
  wait "$pid" || rc=$?
  echo "ZOR514 ended with exit code $rc."
}

show_settings() {
  if [ -f "$settings" ]; then
    echo "It wrote $settings:"
    sed 's/\r$//; s/^/    /' "$settings"
  else
    echo "It wrote no $settings." >&2
  fi
}

shots_dir() {
  mktemp -d "${TMPDIR:-/tmp}/zor514-run.XXXXXX"
}

run_linux() {
  local packages=("${RUN_PACKAGES[@]}")
  [ -n "${DISPLAY:-}" ] || packages+=("${HEADLESS_PACKAGES[@]}")
  ensure_packages "${packages[@]}"

  (cd "$repo" && cmake --preset linux-release >/dev/null &&
    cmake --build --preset linux-release --target ZOR514 -j "$(nproc)")
  local exe="$repo/build/linux-release/src/ZOR514"

  show_previous
  if [ -n "${DISPLAY:-}" ]; then
    cd "$here"
    exec "$exe"
  fi

  echo "No display (DISPLAY is not set): starting a virtual screen (Xvfb) with the openbox" \
    "window manager."
  local fifo dir display
  dir=$(shots_dir)
  fifo="$dir/display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pids+=($!)
  if ! read -r display <"$fifo" || [ -z "$display" ]; then
    echo "Xvfb did not start: no virtual screen to show the program on." >&2
    exit 1
  fi
  rm -f "$fifo"
  export DISPLAY=":$display"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.1
  done

  (cd "$here" && exec "$exe") &
  local pid=$!
  pids+=("$pid")
  local window
  window=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^ZOR514f1$' |
    head -n 1) || true
  if [ -z "$window" ]; then
    echo "ZOR514 showed no window within 30 s." >&2
    return 1
  fi
  sleep 0.5 # let it draw
  local shot="$dir/screen.png"
  import -window root "$shot"
  echo "Screenshot of the screen: $shot"

  echo "Closing the window (as its close button does)."
  wmctrl -i -c "$window"
  wait_end "$pid" "$dir" || return 1
  show_settings
}

run_windows() {
  if ! grep -q '"windows-cross"' "$repo/CMakePresets.json" || [ ! -f "$repo/scripts/lib/wine.sh" ]; then
    echo "The Windows build is not there yet (no windows-cross preset or scripts/lib/wine.sh)." >&2
    return 1
  fi
  local packages=("${RUN_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}")
  [ -n "${DISPLAY:-}" ] || packages+=("${HEADLESS_PACKAGES[@]}")
  ensure_packages "${packages[@]}"

  (cd "$repo" && cmake --preset windows-cross >/dev/null &&
    cmake --build --preset windows-cross -j "$(nproc)")
  local build="$repo/build/windows-cross" exe driver
  exe=$(find "$build" -name ZOR514.exe -print -quit)
  driver=$(find "$build" -name zor514drv.exe -print -quit)
  if [ -z "$exe" ]; then
    echo "The Windows build made no ZOR514.exe under $build." >&2
    return 1
  fi

  # shellcheck source=lib/wine.sh
  source "$repo/scripts/lib/wine.sh"
  echo "Preparing the Wine prefix (slow the first time)."
  wine_make_prefix "${XDG_CACHE_HOME:-$HOME/.cache}/zor514/wine" 1280x1024

  show_previous
  if [ -n "${DISPLAY:-}" ]; then
    cd "$here"
    wine "$exe"
    return
  fi

  echo "No display (DISPLAY is not set): starting a virtual screen (Xvfb) with a Wine" \
    "virtual desktop."
  wine_start_xvfb
  wine_start_desktop "${WINE_DESKTOP:-shell}" 1280x1024
  (cd "$here" && exec wine "$exe") &
  local pid=$!
  pids+=("$pid")
  local dir shot
  dir=$(shots_dir)
  shot="$dir/screen.png"
  if [ -n "$driver" ]; then
    if ! wine "$driver" wait-window 60000 >/dev/null; then
      import -window root "$shot" || true
      echo "ZOR514.exe showed no window within 60 s: see $shot." >&2
      exit 1
    fi
    sleep 0.5
    import -window root "$shot"
    echo "Screenshot of the screen: $shot"
    echo "Closing the window (as its close button does)."
    wine "$driver" close main >/dev/null
  else
    # Without the test driver: wait a while, then close by the keyboard.
    sleep 10
    import -window root "$shot"
    echo "Screenshot of the screen: $shot"
    echo "Closing the window with Alt+F4."
    xdotool key alt+F4
  fi
  wait_end "$pid" "$dir" || return 1
  show_settings
}

if $windows; then
  run_windows
else
  run_linux
fi

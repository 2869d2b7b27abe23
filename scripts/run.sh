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
# shellcheck source=lib/build.sh
source "$repo/scripts/lib/build.sh"
# shellcheck source=lib/display.sh
source "$repo/scripts/lib/display.sh"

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
  if declare -F wine_stop >/dev/null; then wine_stop; fi
  display_stop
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

  (cd "$repo" && configure linux-release &&
    cmake --build --preset linux-release --target ZOR514 -j "$(nproc)")
  local exe="$repo/build/linux-release/src/ZOR514"

  show_previous
  if [ -n "${DISPLAY:-}" ]; then
    cd "$here"
    exec "$exe"
  fi

  echo "No display (DISPLAY is not set): starting a virtual screen (Xvfb) with the openbox" \
    "window manager."
  local dir
  dir=$(shots_dir)
  if ! display_start 1280x1024; then
    echo "No virtual screen to show the program on (Xvfb or openbox did not start)." >&2
    exit 1
  fi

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
  local packages=("${RUN_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}")
  [ -n "${DISPLAY:-}" ] || packages+=("${HEADLESS_PACKAGES[@]}")
  ensure_packages "${packages[@]}"

  # The program, and the Wine tests' driver that waits for its window and closes it.
  (cd "$repo" && configure windows-dev &&
    cmake --build --preset windows-dev --target ZOR514 zor514drv -j "$(nproc)")
  local build="$repo/build/windows-dev"
  local exe="$build/src/ZOR514.exe" driver="$build/tests/wine/driver/zor514drv.exe"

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
  display_start_xvfb 1280x1024
  wine_start_desktop "${WINE_DESKTOP:-shell}" 1280x1024
  (cd "$here" && exec wine "$exe") &
  local pid=$!
  pids+=("$pid")
  local dir shot
  dir=$(shots_dir)
  shot="$dir/screen.png"
  if ! wine "$driver" wait-window 60000 >/dev/null; then
    import -window root "$shot" || true
    echo "ZOR514.exe showed no window within 60 s: see $shot." >&2
    exit 1
  fi
  sleep 0.5 # let it draw
  import -window root "$shot"
  echo "Screenshot of the screen: $shot"
  echo "Closing the window (as its close button does)."
  wine "$driver" close main >/dev/null
  wait_end "$pid" "$dir" || return 1
  show_settings
}

if $windows; then
  run_windows
else
  run_linux
fi

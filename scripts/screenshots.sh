#!/usr/bin/env bash
# Makes the README's pictures anew from the real programs:
#
#   scripts/screenshots.sh              both systems
#   scripts/screenshots.sh --linux      the GTK program only
#   scripts/screenshots.sh --windows    the Windows program only
#
# It installs what is missing, builds the program (linux-release and
# windows-dev presets), and runs it in a scratch folder on a private
# display: the Linux program on Xvfb with openbox, the Windows program on
# Wine's "shell" desktop (with its taskbar) on Xvfb. For each system it writes
#   docs/screenshot-<system>-first-run.png    no settings file yet
#   docs/screenshot-<system>-second-run.png   the record of the first run (its
#                                             minute made 17 minutes older)
#   docs/screenshot-<system>-error.png        the dialog of a close that fails
#                                             (a folder holds the file's name)
# Each step waits for what it needs with a deadline; a step that fails stops
# the script with a message (and, where there is one, a picture of the screen
# at that moment) and a non-zero exit. Left behind: the pictures, the builds
# and the Wine prefix under build/screenshots/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/lib/deps.sh"
source "$repo/scripts/lib/display.sh"
source "$repo/scripts/lib/build.sh"

systems=(linux windows)
case "${1:-}" in
  "") ;;
  --linux) systems=(linux) ;;
  --windows) systems=(windows) ;;
  *)
    echo "usage: scripts/screenshots.sh [--linux | --windows]" >&2
    exit 2
    ;;
esac

docs="$repo/docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/zor514-screenshots.XXXXXX")
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if declare -F wine_stop >/dev/null; then wine_stop; fi
  display_stop
  rm -rf "$work"
}
trap cleanup EXIT

# die MESSAGE: stops with MESSAGE, keeping a picture of the screen if there is one.
die() {
  local shot="${TMPDIR:-/tmp}/zor514-screenshots-failed.png"
  if [ -n "${DISPLAY:-}" ] && import -window root "$shot" 2>/dev/null; then
    echo "screenshots.sh: $* (the screen at that moment: $shot)" >&2
  else
    echo "screenshots.sh: $*" >&2
  fi
  exit 1
}

# The pixels of the area WxH+X+Y of the screen, as a checksum.
pixels() { import -window root -crop "$1" +repage rgb:- 2>/dev/null | md5sum; }

# shoot FILE AREA: waits (10 s at most) until the area of the screen has stopped
# changing (the same pixels twice, a fifth of a second apart) and saves it.
shoot() {
  local file=$1 area=$2 before="" now deadline=$((SECONDS + 10))
  while :; do
    now=$(pixels "$area")
    [ "$now" = "$before" ] && break
    [ "$SECONDS" -lt "$deadline" ] || die "the screen did not settle within 10 s for $(basename "$file")"
    before=$now
    sleep 0.2
  done
  import -window root -crop "$area" +repage -strip -define png:exclude-chunks=date,time "$file" ||
    die "could not save $file"
  echo "written: ${file#"$repo"/}"
}

# finish NAME: waits (20 s at most) for the program to end and checks its exit code.
finish() {
  local rc=0
  ended() { ! kill -0 "$program_pid" 2>/dev/null; }
  wait_for 20 ended || die "$1: ZOR514 did not end within 20 s"
  wait "$program_pid" || rc=$?
  program_pid=""
  [ "$rc" -eq 0 ] || die "$1: ZOR514 ended with exit code $rc"
}

# age_record FOLDER: makes the minute the first run recorded 17 minutes
# older, as if that run had been a while ago (seconds ago it would show the
# same minute twice); the rest of the file stays as the program wrote it.
age_record() {
  local file="$1/ZOR514ini.txt" minute
  minute=$(sed -n 's/^Opened At=\([0-9]*\)\r$/\1/p' "$file")
  [ -n "$minute" ] || die "the first run recorded no minute in $file"
  sed -i "s/^Opened At=[0-9]*\r\$/Opened At=$(((minute + 43) % 60))\r/" "$file"
}

# A folder in place of the settings file: the close fails with "Unable to create file".
block_settings() { rm -f "$1/ZOR514ini.txt" && mkdir "$1/ZOR514ini.txt"; }

linux_shots() {
  ensure_packages "${RUN_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}"
  (cd "$repo" && configure linux-release &&
    cmake --build --preset linux-release --target ZOR514 -j "$(nproc)" >/dev/null) ||
    die "the Linux build failed"
  local exe="$repo/build/linux-release/src/ZOR514" folder="$work/linux"
  mkdir "$folder"
  # Room for the window at its default place (30, 10) with 500 x 100 inside,
  # and below it for the error dialog, which openbox centres on the window.
  local area=560x150+0+0 dialog_area=560x180+0+0
  display_start 560x180 || die "no private display"
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1

  main_window() { xdotool search --onlyvisible --pid "$program_pid" --name '^ZOR514f1$' | head -n 1 | grep .; }
  dialog() { xdotool search --onlyvisible --pid "$program_pid" --name '^ZOR514$' | head -n 1 | grep .; }
  # within WINDOW WIDTH HEIGHT: whether the window with its frame lies inside
  # the top left WIDTH x HEIGHT of the screen.
  within() {
    local info x y width height left right top bottom
    info=$(xwininfo -id "$1")
    x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
    width=$(sed -n 's/^ *Width: *//p' <<<"$info")
    height=$(sed -n 's/^ *Height: *//p' <<<"$info")
    IFS=', ' read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //')
    [ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] &&
      [ $((x + width + right)) -le "$2" ] && [ $((y + height + bottom)) -le "$3" ]
  }
  start() {
    (cd "$folder" && exec "$exe") &
    program_pid=$!
    wait_for 30 main_window || die "$1: no ZOR514 window within 30 s"
  }

  local run
  for run in first-run second-run; do
    start "$run"
    within "$(main_window)" 560 150 || die "$run: the window is not where the picture is taken"
    shoot "$docs/screenshot-linux-$run.png" "$area"
    wmctrl -i -c "$(main_window)"
    finish "$run"
    [ "$run" = second-run ] || age_record "$folder"
  done

  block_settings "$folder"
  start error
  wmctrl -i -c "$(main_window)"
  wait_for 20 dialog || die "error: no error dialog within 20 s of the close"
  within "$(dialog)" 560 180 || die "error: the dialog is not where the picture is taken"
  shoot "$docs/screenshot-linux-error.png" "$dialog_area"
  xdotool windowactivate --sync "$(dialog)" key Escape # Cancel: ends at once
  finish error
  unset -f main_window dialog within start
  display_stop
}

windows_shots() {
  ensure_packages "${RUN_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
  (cd "$repo" && configure windows-dev &&
    cmake --build --preset windows-dev --target ZOR514 zor514drv -j "$(nproc)" >/dev/null) ||
    die "the Windows build failed"
  local build="$repo/build/windows-dev"
  local exe="$build/src/ZOR514.exe" driver="$build/tests/wine/driver/zor514drv.exe"
  [ -f "$exe" ] && [ -f "$driver" ] || die "the Windows build made no ZOR514.exe or zor514drv.exe"
  local folder="$work/windows"
  mkdir "$folder"
  source "$repo/scripts/lib/wine.sh"
  # The desktop: the window at its default place, the taskbar below it; the
  # error dialog comes up over the window. The picture is the whole desktop.
  local size=560x190 area=560x190+0+0
  echo "Preparing the Wine prefix (slow the first time)."
  wine_make_prefix "$repo/build/screenshots/wine" "$size" || die "could not make the Wine prefix"
  display_start_xvfb 1280x1024 || die "no private display"
  wine_start_desktop "$WINE_DESKTOP" "$size"
  (cd "$folder" && wine "$driver" desktop "${size%x*}" "${size#*x}" 30000 >/dev/null) ||
    die "the Wine desktop did not come up within 30 s"

  drive() { (cd "$folder" && wine "$driver" "$@"); }
  start() {
    (cd "$folder" && exec wine "$exe" >/dev/null 2>&1) &
    program_pid=$!
    drive wait-window 30000 >/dev/null || die "$1: no ZOR514.exe window within 30 s"
  }

  local run
  for run in first-run second-run; do
    start "$run"
    shoot "$docs/screenshot-windows-$run.png" "$area"
    drive close main >/dev/null || die "$run: the close was not delivered"
    finish "$run"
    [ "$run" = second-run ] || age_record "$folder"
  done

  block_settings "$folder"
  start error
  drive close main >/dev/null || die "error: the close was not delivered"
  drive dialog 20000 >/dev/null || die "error: no error dialog within 20 s of the close"
  shoot "$docs/screenshot-windows-error.png" "$area"
  drive press cancel >/dev/null || die "error: the dialog did not take Cancel"
  finish error
  unset -f drive start
  wine_stop
}

for system in "${systems[@]}"; do
  "${system}_shots"
done
echo "All pictures written."

#!/usr/bin/env bash
# The installed menu entry, started as a desktop starts it (GLib's launcher),
# opens the real ZOR514 on a private display; closed by the window manager,
# it writes ZOR514ini.txt in ${XDG_CONFIG_HOME}/zor514, which the launch
# created, and nothing in the folder the desktop was started from.
#   menu_entry_test.sh SOURCE_DIR BUILD_DIR APP_ID
set -euo pipefail
export ZOR514_SOURCE_DIR=$1
build=$(cd "$2" && pwd)
app_id=$3
source "$ZOR514_SOURCE_DIR/tests/packaging/lib.sh"
source "$ZOR514_SOURCE_DIR/scripts/lib/display.sh"

scratch_dir s menu
trap 'display_stop; zor514_cleanup' EXIT
cmake --install "$build" --prefix "$s/prefix" >/dev/null
display_start 800x600 || fail "no private display"

mkdir "$s/home" "$s/desktop-folder"
config="$s/config"
(cd "$s/desktop-folder" &&
  env -i PATH=/usr/bin:/bin HOME="$s/home" XDG_CONFIG_HOME="$config" DISPLAY="$DISPLAY" \
    GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 \
    gio launch "$s/prefix/share/applications/$app_id.desktop") ||
  fail "gio cannot start the menu entry"

find_window() { xdotool search --onlyvisible --name '^ZOR514f1$' | head -n 1 | grep .; }
wait_for 30 find_window || fail "no ZOR514 window within 30 s of the menu launch"
window=$(find_window)
pid=$(xdotool getwindowpid "$window")
[ "$(readlink "/proc/$pid/cwd")" = "$config/zor514" ] ||
  fail "ZOR514 runs in $(readlink "/proc/$pid/cwd"), not $config/zor514"

wmctrl -i -c "$window"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 20 ended || fail "ZOR514 did not end within 20 s of the close"
[ "$(head -n 1 "$config/zor514/ZOR514ini.txt")" = $';ini file for ZOR514\r' ] ||
  fail "no settings file written in $config/zor514"
[ -z "$(ls -A "$s/desktop-folder")" ] || fail "files written where the desktop started it"
echo "menu launch: the settings file is $config/zor514/ZOR514ini.txt"

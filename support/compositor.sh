#!/usr/bin/env bash
# A desktop's own Wayland compositor, headless, with XWayland, for the
# end-to-end tests: GNOME's mutter or KDE's KWin, each with a private D-Bus
# session bus, as a desktop session has them.
#
#   compositor.sh mutter|kwin|mutter-no-x11 WIDTH HEIGHT DIR
#
# DIR: an empty private folder, the session's XDG_RUNTIME_DIR. Once XWayland
# takes clients, prints one line: DISPLAY, XAUTHORITY (or "-" for either),
# WAYLAND_DISPLAY. mutter-no-x11 is mutter without XWayland: a Wayland
# session where X11 programs cannot run.
# Runs until its descriptor 3 ends (whoever started it holds the other end of
# that pipe, so this ends also when they were killed) or it gets SIGTERM; then
# it asks the compositor to end, which removes XWayland's lock file and socket
# in /tmp, waits for it, removes DIR and ends everything else it started (its
# process group).
set -u
kind=$1 width=$2 height=$3 dir=$4
export XDG_RUNTIME_DIR=$dir
# Settings from memory, files without GVfs, no accessibility bus: nothing of
# the machine's own session is read or started.
export GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY

bus=$dir/bus
dbus-daemon --session --nofork --address="unix:path=$bus" </dev/null >"$dir/dbus.log" 2>&1 &
bus_daemon=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus
for ((i = 0; i < 200; i++)); do [ -S "$bus" ] && break; sleep 0.05; done

# The compositor starts this once XWayland is up, with the session's
# variables; it runs as long as the compositor is to run.
ready=$dir/ready
cat >"$dir/session.sh" <<EOF
#!/bin/sh
echo \$\$ >'$dir/session.pid'
printf '%s %s %s\n' "\${DISPLAY:--}" "\${XAUTHORITY:--}" "\$WAYLAND_DISPLAY" >'$ready.part'
mv '$ready.part' '$ready'
exec sleep infinity
EOF
chmod +x "$dir/session.sh"
case $kind in
mutter | mutter-no-x11)
  x11=()
  [ "$kind" = mutter ] || x11=(--no-x11)
  mutter --headless --wayland "${x11[@]}" --virtual-monitor "${width}x$height" \
    --wayland-display zor514-wayland -- sh "$dir/session.sh" </dev/null >"$dir/compositor.log" 2>&1 &
  ;;
kwin)
  # Debian's kwin_wayland carries a file capability (cap_sys_resource), and
  # where a process may gain no privileges (a container, CI) the system
  # refuses to start it; a copy without it runs unprivileged.
  cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
  "$dir/kwin_wayland" --virtual --xwayland --width "$width" --height "$height" \
    --socket zor514-wayland --no-lockscreen --no-global-shortcuts --no-kactivities \
    --exit-with-session "$dir/session.sh" </dev/null >"$dir/compositor.log" 2>&1 &
  ;;
*)
  echo "compositor.sh: no such compositor: $kind" >&2
  exit 2
  ;;
esac
compositor=$!

# Each by its id, so that nothing stays also where this is not the leader of
# its process group; then the group, for anything they started.
end() {
  trap - TERM
  kill -TERM "$compositor" 2>/dev/null
  wait "$compositor" 2>/dev/null
  [ ! -s "$dir/session.pid" ] || kill -TERM "$(cat "$dir/session.pid")" 2>/dev/null
  kill -TERM "$bus_daemon" 2>/dev/null
  wait "$bus_daemon" 2>/dev/null
  rm -rf "$dir"
  if [ "$(ps -o pgid= -p $$ | tr -d ' ')" = "$$" ]; then kill -TERM -- -$$ 2>/dev/null; fi
  exit 0
}
trap end TERM

for ((i = 0; i < 600; i++)); do
  [ -e "$ready" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.05
done
if [ -e "$ready" ]; then
  cat "$ready"
else
  echo "compositor.sh: $kind did not start; its log:" >&2
  cat "$dir/compositor.log" >&2
fi
read -r -u 3 _ &
wait $!
end

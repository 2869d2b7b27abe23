# Small helpers to run ZOR514.exe under Wine on a machine without a screen.
# Sourced by scripts/run.sh (--windows), scripts/screenshots.sh, the
# benchmarks and the Wine end-to-end tests; sources display.sh, whose
# display_start_xvfb gives Wine a private display.
#
#   wine_env PREFIX
#       Exports WINEPREFIX=PREFIX, WINEDEBUG=-all and WINEDLLOVERRIDES that keep
#       Wine from offering to install Mono and Gecko.
#   wine_make_prefix PREFIX [WxH]
#       Creates (or brings up to date) the Wine prefix PREFIX with wineboot,
#       copies Wine's Marlett font into its C:\windows\Fonts (without it the
#       caption buttons draw as letters), makes the virtual desktop
#       $WINE_DESKTOP ("shell": the one with a taskbar) of size WxH (default
#       1024x768) the desktop every program of the prefix opens on, and sets
#       the screen to 96 DPI (LogPixels; a test that changed it may have been
#       stopped before it set it back). Calls wine_env PREFIX. Takes some
#       seconds the first time; fast afterwards.
#   wine_make_prefixes DIR COUNT [WxH]
#       Makes COUNT Wine prefixes DIR/0 … DIR/COUNT-1, each as wine_make_prefix
#       makes one: DIR/0 with wineboot, the others as copies of it (a prefix
#       names no path of its own, and copying is much faster than wineboot)
#       that share its system folder's DLLs by hard links.
#       Each has its own wineserver, so that programs in different prefixes
#       run at the same time without meeting. Prefixes of an earlier call
#       are brought up to date, and any beyond COUNT removed. Prefix K is
#       made while holding the lock DIR/K.lock (flock), which a user of the
#       prefix holds too. Ends each prefix's wineserver before it returns.
#   wine_start_desktop NAME WxH
#       Starts a Wine virtual desktop `explorer /desktop=NAME,WxH` in the
#       background (needs DISPLAY and wine_env) and exports WINE_DESKTOP_PID.
#       Programs started with plain `wine prog.exe` open on it when NAME is
#       $WINE_DESKTOP (as wine_make_prefix set up).
#   wine_stop
#       Ends what the functions above started: wineserver -k for the prefix,
#       then the desktop by its id, then display_stop.

# shellcheck source=display.sh
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"

# Wine's own copy of the Marlett font (Debian package fonts-wine).
WINE_MARLETT_FONT=${WINE_MARLETT_FONT:-/usr/share/wine/fonts/marlett.ttf}
# Wine gives the virtual desktop of this name a taskbar.
WINE_DESKTOP=shell

wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_make_prefix() {
  wine_env "$1"
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    DISPLAY='' wineboot -i >/dev/null 2>&1 || return 1
    wineserver -w
  fi
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  if [ -f "$WINE_MARLETT_FONT" ]; then
    cp -f "$WINE_MARLETT_FONT" "$fonts/marlett.ttf"
  else
    echo "wine.sh: $WINE_MARLETT_FONT missing (install fonts-wine)" >&2
  fi
  local reg="$WINEPREFIX/zor514-desktop.reg"
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\Explorer]' \
    "\"Desktop\"=\"$WINE_DESKTOP\"" '' '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' \
    "\"$WINE_DESKTOP\"=\"${2:-1024x768}\"" '' '[HKEY_CURRENT_CONFIG\Software\Fonts]' \
    '"LogPixels"=dword:00000060' >"$reg"
  DISPLAY='' wine reg import 'Z:'"${reg//\//\\}" >/dev/null 2>&1 || return 1
  wineserver -w
}

# Copies prefix $1 to $2. The system folder's DLLs and programs (most of a
# prefix's 700 MB), which Wine only reads once wineboot has put them there,
# are shared by hard links; the rest (the registry, the user's folders) is
# copied. A prefix made by a newer Wine is copied afresh (wine_make_prefixes).
wine_copy_prefix() {
  local system=drive_c/windows/system32
  mkdir -p "$2" &&
    tar -C "$1" --exclude="./$system" -cf - . | tar -C "$2" -xf - &&
    cp -al "$1/$system" "$2/$system"
}

wine_make_prefixes() {
  local dir=$1 count=$2 size=${3:-} i
  mkdir -p "$dir"
  # Each prefix is made under the lock DIR/K.lock that a test holds while it
  # runs in prefix K, so that a run still using a prefix is never changed
  # under it.
  (flock 9 && wine_make_prefix "$dir/0" ${size:+"$size"}) 9>"$dir/0.lock" || return 1
  local made=()
  for ((i = 1; i < count; i++)); do
    (
      flock 9 || exit 1
      if [ ! -f "$dir/$i/system.reg" ] ||
        ! cmp -s "$dir/0/.update-timestamp" "$dir/$i/.update-timestamp"; then
        rm -rf "${dir:?}/$i"
        wine_copy_prefix "$dir/0" "$dir/$i" || exit 1
      fi
      wine_make_prefix "$dir/$i" ${size:+"$size"}
    ) 9>"$dir/$i.lock" &
    made+=($!)
  done
  local pid rc=0
  for pid in "${made[@]}"; do wait "$pid" || rc=1; done
  # Prefixes of an earlier call with more of them.
  for ((i = count; ; i++)); do
    [ -d "$dir/$i" ] || break
    (
      flock 9 || exit 1
      WINEPREFIX="$dir/$i" wineserver -k 2>/dev/null || true
      rm -rf "${dir:?}/$i"
    ) 9>"$dir/$i.lock" || rc=1
  done
  return "$rc"
}

wine_start_desktop() {
  wine explorer "/desktop=$1,$2" >/dev/null 2>&1 &
  export WINE_DESKTOP_PID=$!
}

wine_stop() {
  # Each step may find its process gone already; none of that is an error.
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "${WINE_DESKTOP_PID:-}" ]; then
    kill "$WINE_DESKTOP_PID" 2>/dev/null || true
    wait "$WINE_DESKTOP_PID" 2>/dev/null || true
    unset WINE_DESKTOP_PID
  fi
  display_stop
}

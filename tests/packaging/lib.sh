# shellcheck shell=bash
# Helpers of the packaging tests (sourced).
#   fail MESSAGE...          prints FAIL: MESSAGE and exits 1
#   scratch_dir VAR NAME     sets VAR to a new scratch folder, removed at exit
#   png_size FILE            prints "W H" of a PNG, or fails
#   check_linux_tree ROOT PREFIX
#       checks the files an install under PREFIX (as the programs see it)
#       put under ROOT (where they are now): program, launcher, desktop entry,
#       icons, metainfo, manual page (and the readme it names), copyright

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

zor514_scratch=()
zor514_cleanup() {
  local dir
  for dir in "${zor514_scratch[@]}"; do rm -rf "$dir"; done
}
trap zor514_cleanup EXIT

# (Not through $(...): the folder must be noted in this shell to be removed.)
scratch_dir() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zor514-$2.XXXXXX")
  zor514_scratch+=("$dir")
  printf -v "$1" '%s' "$dir"
}

png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$1 is not a PNG"
  # The IHDR chunk holds width and height as big-endian 32-bit numbers at bytes 16 and 20.
  local w1 w2 w3 w4 h1 h2 h3 h4
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4)) $(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}

check_linux_tree() {
  local root=$1 prefix=$2 source_dir=${ZOR514_SOURCE_DIR:?}
  local app_id=${ZOR514_APP_ID:?}
  local usr="$root$prefix"

  [ -x "$usr/bin/ZOR514" ] || fail "bin/ZOR514 missing or not executable"
  [ "$(head -c 4 "$usr/bin/ZOR514" | od -An -c | tr -d ' ')" = '177ELF' ] ||
    fail "bin/ZOR514 is not an ELF program"

  # The menu entry starts the launcher by its full path; the launcher the program.
  local desktop="$usr/share/applications/$app_id.desktop"
  [ -f "$desktop" ] || fail "share/applications/$app_id.desktop missing"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
  grep -qx 'Icon=zor514' "$desktop" || fail "the entry does not name the icon zor514"
  local launcher="$usr/libexec/zor514/zor514-menu"
  [ -x "$launcher" ] || fail "libexec/zor514/zor514-menu missing or not executable"
  sh -n "$launcher" || fail "the launcher is not a valid shell script"

  # Every size of the icon, each a PNG of exactly that many pixels square,
  # and the SVG, which draws the same picture as the largest PNG.
  local size png
  for size in 16 32 48 64 128 256; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/zor514.png"
    [ -f "$png" ] || fail "icon ${size}x${size} missing"
    [ "$(png_size "$png")" = "$size $size" ] || fail "icon ${size}x${size} is $(png_size "$png")"
  done
  local svg="$usr/share/icons/hicolor/scalable/apps/zor514.svg"
  [ -f "$svg" ] || fail "the scalable icon is missing"
  local drawn
  drawn=$(mktemp "${TMPDIR:-/tmp}/zor514-svg.XXXXXX.png")
  zor514_scratch+=("$drawn")
  rsvg-convert -w 256 -h 256 "$svg" -o "$drawn" || fail "the SVG icon does not render"
  local differing
  # Pixels that differ by more than a tenth: only anti-aliasing may differ.
  differing=$(compare -metric AE -fuzz 10% "$drawn" "$usr/share/icons/hicolor/256x256/apps/zor514.png" \
    null: 2>&1) || true
  [ "${differing%% *}" -le 50 ] 2>/dev/null ||
    fail "the SVG icon differs from the 256-pixel PNG in $differing pixels"

  local metainfo="$usr/share/metainfo/$app_id.metainfo.xml"
  [ -f "$metainfo" ] || fail "share/metainfo/$app_id.metainfo.xml missing"
  appstreamcli validate --no-net --pedantic "$metainfo" >&2 || fail "appstreamcli rejects the metainfo"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not name the desktop entry"
  grep -q "<binary>ZOR514</binary>" "$metainfo" || fail "the metainfo does not name the program"

  gzip -t "$usr/share/man/man1/ZOR514.1.gz" || fail "the manual page is missing or broken"
  # The manual page points to the readme installed with it.
  zcat "$usr/share/man/man1/ZOR514.1.gz" | sed -n '/^\.SH SEE ALSO/,$p' | grep -q 'share/doc/zor514/README' ||
    fail "the manual page's SEE ALSO does not name share/doc/zor514/README"
  cmp -s "$usr/share/doc/zor514/README" "$source_dir/packaging/linux/README" ||
    fail "share/doc/zor514/README is not packaging/linux/README"
  gzip -t "$usr/share/doc/zor514/changelog.gz" || fail "the changelog is missing or broken"
  cmp -s "$usr/share/doc/zor514/copyright" "$source_dir/LICENSE" ||
    fail "share/doc/zor514/copyright is not LICENSE"
}

#!/usr/bin/env bash
# `cmake --install BUILD --prefix <scratch>` puts the program, its desktop
# entry and its icon where desktops look for them, and the entry is valid.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zor514-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/ZOR514" ] || fail "bin/ZOR514 missing or not executable"
desktop="$prefix/share/applications/zor514.desktop"
[ -f "$desktop" ] || fail "share/applications/zor514.desktop missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects zor514.desktop"
grep -qx 'Exec=ZOR514' "$desktop" || fail "the entry does not start bin/ZOR514"
grep -qx 'Icon=zor514' "$desktop" || fail "the entry does not name the icon zor514"

# Every size of the icon, each a PNG of exactly that many pixels square.
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/zor514.png"
  [ -f "$png" ] || fail "icon ${size}x${size} missing"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "icon ${size}x${size} is not a PNG"
  # The IHDR chunk holds width and height as big-endian 32-bit numbers at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$dims"
  w=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  h=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

#!/usr/bin/env bash
# `cpack` in the Windows build makes ZOR514-<version>-win64.zip holding
# ZOR514.exe and README.txt, and the exe's VERSIONINFO carries that version.
#   windows_zip_test.sh WINDOWS_BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d /tmp/zor514-zip.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
zip="$scratch/ZOR514-$version-win64.zip"
[ -f "$zip" ] || fail "no $(basename "$zip") (made: $(ls "$scratch"))"
mkdir "$scratch/x"
(cd "$scratch/x" && cmake -E tar xf "$zip")
top="$scratch/x/ZOR514-$version-win64"
[ "$(cd "$top" && ls | sort | tr '\n' ' ')" = "README.txt ZOR514.exe " ] ||
  fail "the ZIP holds: $(cd "$top" && ls)"
exe="$top/ZOR514.exe"
[ "$(head -c 2 "$exe")" = MZ ] || fail "ZOR514.exe is not a Windows executable"
grep -q "ZOR514 $version" "$top/README.txt" || fail "README.txt does not name version $version"

# VS_FIXEDFILEINFO begins with the signature FEEF04BD; file version (MS, LS)
# follows after 8 bytes, then the product version: 16-bit halves little-endian
# as minor, major, build, patch.
offset=$(LC_ALL=C grep -obUaP '\xBD\x04\xEF\xFE' "$exe" | head -1 | cut -d: -f1)
[ -n "$offset" ] || fail "ZOR514.exe has no VERSIONINFO"
read -r fminor fmajor fbuild _ pminor pmajor pbuild _ < <(od -An -tu2 -j $((offset + 8)) -N16 "$exe")
[ "$fmajor.$fminor.$fbuild" = "$version" ] || fail "file version $fmajor.$fminor.$fbuild, not $version"
[ "$pmajor.$pminor.$pbuild" = "$version" ] || fail "product version $pmajor.$pminor.$pbuild, not $version"
echo "ZIP $(basename "$zip"): README.txt, ZOR514.exe (VERSIONINFO $version)"

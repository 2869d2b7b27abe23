#!/usr/bin/env bash
# `cpack -G DEB` in the release build makes zor514_<version>_<arch>.deb:
# lintian, with every check and tag it has (-EvIL +pedantic: errors,
# warnings, information, pedantic and experimental tags, among them the
# hardening ones), finds nothing in it; its Depends name the package of every shared
# library the program needs; installed into a scratch root by dpkg it holds a
# stripped program and the menu entry, launcher, icons, metainfo, manual page
# and copyright, all naming /usr; dpkg removes every file again; and made
# twice with the same SOURCE_DATE_EPOCH it is the same bytes.
#   deb_test.sh SOURCE_DIR RELEASE_BUILD_DIR APP_ID VERSION
set -euo pipefail
export ZOR514_SOURCE_DIR=$1 ZOR514_APP_ID=$3
build=$2
version=$4
source "$ZOR514_SOURCE_DIR/tests/packaging/lib.sh"

scratch_dir s deb
export SOURCE_DATE_EPOCH=1797724800
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$s/first" >"$s/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$s/cpack.log")"
arch=$(dpkg --print-architecture)
deb="$s/first/zor514_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") (made: $(ls "$s/first"))"

# lintian: not one tag (it warns that it runs as root in CI; that is no
# finding). Its temporary files go to the scratch folder: it leaves some behind.
TMPDIR="$s" lintian -EvIL +pedantic "$deb" >"$s/lintian" 2>&1 || fail "lintian: $(cat "$s/lintian")"
! grep -E '^[EWIPXO]: ' "$s/lintian" || fail "lintian -EvIL +pedantic tags the package (above)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zor514 ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"

# Every shared library the program needs comes from a package in Depends.
dpkg-deb -x "$deb" "$s/contents"
program="$s/contents/usr/bin/ZOR514"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
# (Read once: awk stops at the first match, and a pipe from ldconfig would
# then die of SIGPIPE, which pipefail turns into a failure.)
# (By its full path: a user's PATH has no sbin.)
ldcache=$(/sbin/ldconfig -p)
while read -r soname; do
  library=$(awk -v n="$soname" '$1 == n && /x86-64|x32|64/ { print $NF; exit }' <<<"$ldcache")
  [ -n "$library" ] || library=$(awk -v n="$soname" '$1 == n { print $NF; exit }' <<<"$ldcache")
  [ -n "$library" ] || fail "no $soname on this machine"
  owner=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    owner=$(dpkg -S "$library" | head -n 1 | cut -d: -f1)
  grep -qx "$owner" <<<"$depends" || fail "$soname comes from $owner, which Depends does not name"
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
readelf -S "$program" | grep -q '\.symtab' && fail "the program is not stripped"

# Installed into a scratch root with its own dpkg database.
root="$s/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# (--force-not-root: a user who is not root installs into a root of their own;
# dpkg looks for ldconfig and start-stop-daemon in PATH, which for a user
# lacks the sbin folders.)
dpkg_root() {
  PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" --force-not-root --force-depends \
    --force-script-chrootless --log=/dev/null "$@"
}
dpkg_root -i "$deb" >"$s/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$s/dpkg.log")"
check_linux_tree "$root" /usr
grep -qx 'Exec="/usr/libexec/zor514/zor514-menu"' "$root/usr/share/applications/$ZOR514_APP_ID.desktop" ||
  fail "the menu entry does not start /usr/libexec/zor514/zor514-menu"
grep -qx "program='/usr/bin/ZOR514'" "$root/usr/libexec/zor514/zor514-menu" ||
  fail "the launcher does not start /usr/bin/ZOR514"
[ "$(zcat "$root/usr/share/doc/zor514/changelog.gz" | head -n 1)" = \
  "zor514 ($version) unstable; urgency=medium" ] || fail "the changelog is not of version $version"
dpkg_root -r zor514 >"$s/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$s/dpkg.log")"
[ -z "$(find "$root" -path "$root/var" -prune -o -type f -print)" ] ||
  fail "files left after dpkg -r: $(find "$root" -path "$root/var" -prune -o -type f -print)"

# The same sources and SOURCE_DATE_EPOCH give the same package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$s/second" >"$s/cpack.log" 2>&1 ||
  fail "the second cpack failed: $(cat "$s/cpack.log")"
cmp "$deb" "$s/second/$(basename "$deb")" || fail "two packages of the same sources differ"
echo "$(basename "$deb"): Depends: $(field Depends)"

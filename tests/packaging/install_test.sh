#!/usr/bin/env bash
# `cmake --install BUILD --prefix P --strip` puts the program (stripped), its menu entry and
# launcher, its icons, metainfo, manual page, licence and readme under P, also
# when P is a path a shell or a desktop would misread; the menu entry, read by
# GLib as desktops read it, starts the installed program through the
# launcher; install_manifest.txt lists every file installed, and the
# `uninstall` target removes them and every folder they leave empty, keeping
# what else was there. A prefix no desktop entry can name, or that the
# manifest cannot list, is refused before anything is installed.
#   install_test.sh SOURCE_DIR BUILD_DIR APP_ID
set -euo pipefail
export ZOR514_SOURCE_DIR=$1 ZOR514_APP_ID=$3
build=$(cd "$2" && pwd)
source "$ZOR514_SOURCE_DIR/tests/packaging/lib.sh"

scratch_dir scratch install

# Refused: nothing of the install appears.
for refused in "$scratch/100%" "$scratch/semi;colon" "$scratch/line
break"; do
  if cmake --install "$build" --prefix "$refused" >"$scratch/refused.log" 2>&1; then
    fail "the install into '$refused' was not refused"
  fi
  # (CMake breaks the message into lines.)
  tr -s ' \n' '  ' <"$scratch/refused.log" | grep -q "Nothing was installed" ||
    fail "no reason given for refusing '$refused': $(cat "$scratch/refused.log")"
  [ ! -e "$refused" ] || fail "the refused install into '$refused' made: $(find "$refused")"
done

# Published at an address, the metainfo names it and shows the README's
# pictures of the Linux program from there; the pictures are in docs/.
published="$scratch/published.metainfo.xml"
cmake -DZOR514_SOURCE_DIR="$ZOR514_SOURCE_DIR" -DZOR514_METAINFO="$published" \
  -DZOR514_APP_ID="$ZOR514_APP_ID" -DPROJECT_VERSION=1.0.0 -DZOR514_RELEASE_DATE=2026-12-20 \
  -DZOR514_HOMEPAGE=https://example.org/zor514/ -P "$ZOR514_SOURCE_DIR/cmake/Zor514Metainfo.cmake"
appstreamcli validate --no-net --pedantic "$published" >&2 || fail "appstreamcli rejects the published metainfo"
grep -q '<url type="homepage">https://example.org/zor514</url>' "$published" ||
  fail "the published metainfo does not name its address"
images=$(sed -n 's|.*<image>https://example.org/zor514/\(.*\)</image>.*|\1|p' "$published")
[ -n "$images" ] || fail "the published metainfo shows no pictures"
for image in $images; do
  [ -f "$ZOR514_SOURCE_DIR/$image" ] || fail "the metainfo shows $image, which the sources lack"
done

# Quotes, a command substitution, back quotes and a variable in the prefix.
prefix="$scratch/it's a \"\$(touch INJECTED)\" \`touch INJECTED\` \$HOME folder"
# A menu entry of another program was there before, and stays.
mkdir -p "$prefix/share/applications"
echo other >"$prefix/share/applications/other.desktop"
cd "$scratch"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
check_linux_tree "" "$prefix"
readelf -S "$prefix/bin/ZOR514" | grep -q '\.symtab' && fail "--strip left the symbols in bin/ZOR514"

# The menu entry as a desktop starts it: the launcher must run exactly the
# installed ZOR514 (here a stand-in that tells where and how it was started).
cat >"$prefix/bin/ZOR514" <<'EOF'
#!/bin/sh
{ pwd; echo "$#"; } >"$ZOR514_REPORT"
EOF
report="$scratch/report"
env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
  ZOR514_REPORT="$report" gio launch "$prefix/share/applications/$ZOR514_APP_ID.desktop" ||
  fail "gio cannot start the menu entry (its Exec is misquoted?)"
wait_report() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$report" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_report || fail "the menu entry did not start the installed ZOR514 within 10 s"
[ "$(cat "$report")" = "$scratch/config/zor514"$'\n'0 ] ||
  fail "the menu entry started ZOR514 as: $(cat "$report")"
[ -z "$(find "$scratch" -name INJECTED)" ] || fail "a part of the prefix ran as a command"

# Uninstalling: the manifest names every file the install made, and the
# uninstall target removes them with the folders they leave empty.
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] || fail "no install_manifest.txt"
installed=$(cd "$prefix" && find . -type f ! -name other.desktop | sed "s|^\.|$prefix|" | sort)
listed=$(sort "$manifest")
[ "$installed" = "$listed" ] || fail "install_manifest.txt does not list the installed files:
$(diff <(echo "$listed") <(echo "$installed"))"
cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
  fail "the uninstall target failed: $(cat "$scratch/uninstall.log")"
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/applications ./share/applications/other.desktop " ] ||
  fail "left after uninstalling: $left"
echo "installed and removed: $(echo "$installed" | sed "s|^$prefix/||" | tr '\n' ' ')"

#!/usr/bin/env bash
# Runs the Win32 file layer's AnotherUserTest cases under Wine as the
# unprivileged user "nobody", with a home and a Wine prefix of its own (Wine
# refuses a prefix that another user owns), on folders that really refuse
# what the cases need:
#   locked/  root's, mode 755, holding nobody's ZOR514ini.txt (mode 644)
#   sticky/  root's, mode 1777, holding root's ZOR514ini.txt (mode 666)
# Needs root to make them; otherwise it says so and reports itself skipped
# (exit code 77).
#
#   tests/win32/as_another_user.sh TESTS.EXE [GTEST FILTER]
set -euo pipefail
exe=$1
filter=${2:-'*AnotherUserTest*'}
if [ "$(id -u)" -ne 0 ]; then
  echo "as_another_user.sh: needs root to make another user's folders; skipped"
  exit 77
fi
user=nobody
uid=$(id -u "$user")
gid=$(id -g "$user")
root=$(mktemp -d /tmp/zor514-another-user.XXXXXX)
as_user() {
  setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i PATH="$PATH" HOME="$root/home" \
    WINEPREFIX="$root/home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
cleanup() {
  as_user wineserver -k 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
chmod 755 "$root"
mkdir -p "$root/bin" "$root/home" "$root/locked" "$root/sticky"
cp "$exe" "$root/bin/tests.exe"
chown "$uid:$gid" "$root/home"
chmod 1777 "$root/sticky"
old=$'[Previously]\r\nOpened At=12\r\n[Position and size]\r\nLeft=40\r\n'
printf '%s' "$old" >"$root/locked/ZOR514ini.txt"
chown "$uid:$gid" "$root/locked/ZOR514ini.txt"
chmod 644 "$root/locked/ZOR514ini.txt"
printf '%s' "$old" >"$root/sticky/ZOR514ini.txt"
chmod 666 "$root/sticky/ZOR514ini.txt"

as_user wineboot -i >/dev/null 2>&1
dos() { printf 'Z:%s' "${1//\//\\}"; }
code=0
as_user ZOR514_LOCKED_FOLDER="$(dos "$root/locked")" ZOR514_STICKY_FOLDER="$(dos "$root/sticky")" \
  wine "$root/bin/tests.exe" "--gtest_filter=$filter" || code=$?
# What the user sees in the folders afterwards: the settings files alone.
for dir in locked sticky; do
  left=$(find "$root/$dir" -mindepth 1 ! -name ZOR514ini.txt)
  if [ -n "$left" ]; then
    echo "as_another_user.sh: left in $dir/: $left" >&2
    code=1
  fi
done
exit "$code"

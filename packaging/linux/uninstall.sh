#!/bin/sh
# The `uninstall` target of a Linux build: removes the files that the last
# `cmake --install` of the build listed in its install_manifest.txt, then
# every folder under the install prefix that this leaves empty (the
# program's own, such as libexec/zor514, and shared ones, such as an icon
# size's folder that nothing else uses). The prefix itself, folders that
# still hold other files, and anything outside the prefix stay.
#   uninstall.sh MANIFEST BINDIR     (BINDIR: the program's folder under the prefix)
set -eu
manifest=$1
bindir=$2
if [ ! -f "$manifest" ]; then
  echo "No $manifest: nothing was installed from this build" >&2
  exit 1
fi
# The prefix (with any DESTDIR) is where the manifest's program stands. (The
# manifest's last line has no line end.)
prefix=$(sed -n "s|^\(/.*\)/$bindir/ZOR514\$|\1|p" "$manifest" | tail -n 1)
if [ -z "$prefix" ]; then
  echo "$manifest names no $bindir/ZOR514: not an install of ZOR514" >&2
  exit 1
fi

files=0
while IFS= read -r file || [ -n "$file" ]; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    files=$((files + 1))
  fi
done <"$manifest"

# From each file's folder up to the prefix; rmdir removes only empty ones, and a
# folder is emptied with the walk from the last of its contents.
folders=0
while IFS= read -r file || [ -n "$file" ]; do
  folder=${file%/*}
  while [ "${folder#"$prefix"/}" != "$folder" ]; do
    rmdir -- "$folder" 2>/dev/null || break
    folders=$((folders + 1))
    folder=${folder%/*}
  done
done <"$manifest"
echo "Uninstalled from $prefix: $files files and $folders empty folders removed"

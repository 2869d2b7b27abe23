#!/usr/bin/env bash
# Sizes of the release builds: the stripped Windows exe with the DLLs it
# imports, and the stripped Linux binary with the shared libraries it needs
# (directly, from its dynamic section, and in all, as the loader resolves them).
#   bench/sizes.sh [--linux-build DIR] [--windows-build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=build/linux-release
windows_build=build/windows-cross
while [ $# -gt 0 ]; do
  case "$1" in
    --linux-build) linux_build=$2; shift 2 ;;
    --windows-build) windows_build=$2; shift 2 ;;
    *) echo "usage: $0 [--linux-build DIR] [--windows-build DIR]" >&2; exit 2 ;;
  esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

exe="$windows_build/src/ZOR514.exe"
if [ -f "$exe" ]; then
  x86_64-w64-mingw32-strip -o "$scratch/ZOR514.exe" "$exe"
  echo "Windows: ZOR514.exe stripped: $(stat -c %s "$scratch/ZOR514.exe") bytes"
  echo "  imports: $(x86_64-w64-mingw32-objdump -p "$scratch/ZOR514.exe" |
    sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
fi
bin="$linux_build/src/ZOR514"
if [ -f "$bin" ]; then
  strip -o "$scratch/ZOR514" "$bin"
  echo "Linux: ZOR514 stripped: $(stat -c %s "$scratch/ZOR514") bytes (unstripped $(stat -c %s "$bin"))"
  echo "  needed: $(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
  echo "  loaded in all: $(ldd "$bin" | wc -l) shared objects"
fi

#!/usr/bin/env bash
# Prints the size of the stripped release ZOR514.exe and the DLLs it imports
# (goal: under 512 KB, Windows' own DLLs only).
#   bash bench/exe_size.sh [BUILD_DIR]   (default build/windows-cross)
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-build/windows-cross}/src/ZOR514.exe
[ -f "$exe" ] || { echo "no $exe: cmake --preset windows-cross && cmake --build --preset windows-cross" >&2; exit 1; }
bytes=$(stat -c %s "$exe")
echo "$exe: $bytes bytes ($(( (bytes + 1023) / 1024 )) KB; goal under 512 KB)"
echo "imported DLLs:"
x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | sed 's/^/  /'

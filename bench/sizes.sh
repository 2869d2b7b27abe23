#!/usr/bin/env bash
# Sizes of the release programs as users receive them, as a Markdown table:
# the Windows exe as the ZIP holds it (the release build links it stripped),
# with the DLLs it imports (and the hand-written Win32 labels baseline, built
# plainly, beside it, where that build has it); the Linux binary as the .deb
# ships it (stripped, without .comment), with the shared
# libraries it names and those the loader brings in with them.
#
#   bench/sizes.sh [--linux-build DIR] [--windows-build DIR] [--update FILE]
#
# DIR defaults: build/linux-release and build/windows-dev (whose ZOR514.exe is
# built as the windows-cross preset's, and which has the baseline too).
# With --update, the table replaces the lines between the markers
# "<!-- bench/sizes.sh: begin -->" and "<!-- bench/sizes.sh: end -->" in FILE
# (docs/performance.md), so the docs show what this script measures;
# packaging.SizesTableIsCurrent fails when they differ.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$repo/build/linux-release
windows_build=$repo/build/windows-dev
update=""
# (Paths given are taken from the folder the script was called from.)
while [ $# -gt 0 ]; do
  case "$1" in
    --linux-build) linux_build=$(realpath -m "$2"); shift 2 ;;
    --windows-build) windows_build=$(realpath -m "$2"); shift 2 ;;
    --update) update=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--linux-build DIR] [--windows-build DIR] [--update FILE]" >&2; exit 2 ;;
  esac
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zor514-sizes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# 410112 -> "410 112"
bytes() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/ &/; ta'; }
# The names, each in back quotes, joined with ", ".
quoted() { sed 's/.*/`&`/' | paste -sd, | sed 's/,/, /g'; }

pe_row() {
  local exe=$1 what=$2
  echo "| $what | $(bytes "$(stat -c %s "$exe")") bytes | imports" \
    "$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | quoted) |"
}

table() {
  echo "| | size | needs |"
  echo "|---|---|---|"
  local exe="$windows_build/src/ZOR514.exe"
  if [ -f "$exe" ]; then
    pe_row "$exe" 'Windows `ZOR514.exe` as the ZIP holds it (MinGW-w64, linked stripped, C++ runtime linked statically)'
  fi
  local bin="$linux_build/src/ZOR514"
  if [ -f "$bin" ]; then
    strip --remove-section=.comment -o "$scratch/ZOR514" "$bin"
    echo "| Linux \`ZOR514\` as the \`.deb\` ships it (stripped, without \`.comment\`; GTK 3)" \
      "| $(bytes "$(stat -c %s "$scratch/ZOR514")") bytes ($(bytes "$(stat -c %s "$bin")")" \
      "unstripped) | \`NEEDED\`:" \
      "$(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | quoted);" \
      "$(ldd "$bin" | wc -l) shared objects loaded in all |"
  fi
  local baseline="$windows_build/bench/startup/baseline_win32_labels.exe"
  if [ -f "$baseline" ]; then
    pe_row "$baseline" 'For comparison: the hand-written Win32 labels baseline `baseline_win32_labels.exe`, built as users build such a program (`-O2`, `-static`, `-s`, no hardening)'
  fi
}

if [ -z "$update" ]; then
  table
  exit 0
fi
begin='<!-- bench/sizes.sh: begin -->'
end='<!-- bench/sizes.sh: end -->'
grep -qxF "$begin" "$update" && grep -qxF "$end" "$update" ||
  { echo "$update has no lines $begin and $end" >&2; exit 1; }
table >"$scratch/table"
awk -v begin="$begin" -v end="$end" -v table="$scratch/table" '
  $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' "$update" >"$scratch/updated"
cat "$scratch/updated" >"$update"
echo "Updated the sizes table in $update"

#!/usr/bin/env bash
# Installs what is missing and makes the packages users receive:
#
#   scripts/package.sh              both
#   scripts/package.sh --linux      build/linux-release/zor514_<version>_<arch>.deb
#   scripts/package.sh --windows    build/windows-cross/ZOR514-<version>-win64.zip
#
# Each comes from its release build (presets linux-release and windows-cross),
# made or brought up to date first. With SOURCE_DATE_EPOCH set, every file in
# them carries that time and the same sources give the same package bytes.
# Prints the path of each package it made.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/deps.sh
source scripts/lib/deps.sh
# shellcheck source=lib/build.sh
source scripts/lib/build.sh

linux=true
windows=true
case "${1:-}" in
  "") ;;
  --linux) windows=false ;;
  --windows) linux=false ;;
  *)
    echo "usage: scripts/package.sh [--linux | --windows]" >&2
    exit 2
    ;;
esac

packages=()
if $linux; then packages+=("${RUN_PACKAGES[@]}" "${DEB_PACKAGES[@]}"); fi
if $windows; then packages+=("${MINGW_PACKAGES[@]}"); fi
ensure_packages "${packages[@]}"

jobs=$(nproc)
made=()
# package PRESET GENERATOR PATTERN: builds the preset and packs it; the
# package is the file of that name pattern that cpack made.
package() {
  local preset=$1 generator=$2 pattern=$3 build
  build="build/$1"
  echo "Building the $preset preset and its package ($generator)."
  configure "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  rm -f "$build"/$pattern
  (cd "$build" && cpack -G "$generator" >/dev/null)
  local file
  for file in "$build"/$pattern; do
    [ -f "$file" ] || {
      echo "cpack made no $build/$pattern" >&2
      exit 1
    }
    made+=("$PWD/$file")
  done
}

if $linux; then package linux-release DEB 'zor514_*.deb'; fi
if $windows; then package windows-cross ZIP 'ZOR514-*-win64.zip'; fi
printf 'Made %s\n' "${made[@]}"

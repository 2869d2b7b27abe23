#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# formatting, the Windows cross-build, the Linux release build (whose .deb the
# packaging tests check), the Linux build under ASan+UBSan with all ctest
# suites (unit, headless scenarios, GTK under Xvfb, Windows under Wine,
# packages), clang-tidy, and a bounded fuzzing run. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
ensure_packages "${TEST_PACKAGES[@]}"

jobs=$(nproc)
step() { printf '\n==== %s\n' "$*"; }

step "Formatting (clang-format)"
bash scripts/check-format.sh

if [ -f cmake/mingw-w64-x86_64.cmake ]; then
  step "Windows cross-build"
  cmake --preset windows-cross >/dev/null
  cmake --build --preset windows-cross -j "$jobs"
  win_dir="$PWD/build/windows-cross"
else
  win_dir=""
fi

step "Linux release build (for its .deb)"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs"

step "Linux build (ASan+UBSan)"
cmake --preset linux-debug -DZOR514_WINDOWS_BUILD_DIR="$win_dir" \
  -DZOR514_RELEASE_BUILD_DIR="$PWD/build/linux-release" >/dev/null
cmake --build --preset linux-debug -j "$jobs"

step "Tests (ctest)"
ctest --preset linux-debug -j "$jobs"

step "clang-tidy"
bash scripts/tidy.sh

if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
  step "Fuzzing (bounded)"
  bash scripts/fuzz.sh "${ZOR514_FUZZ_SECONDS:-60}"
fi

step "All checks passed"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# formatting, the Windows cross-build (with the Wine tests' driver), the Linux
# release build (whose .deb the packaging tests check), the Linux build under
# ASan+UBSan with all ctest suites (unit, headless scenarios, GTK under Xvfb,
# Windows under Wine, packages), clang-tidy over all our sources, and a
# bounded fuzzing run. A failed check does not stop the others: the summary
# at the end names each one that failed, and every test that was skipped with
# its reason ("checks passed, N skipped" when any was). Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
source scripts/lib/build.sh
ensure_packages "${TEST_PACKAGES[@]}"

jobs=$(/usr/bin/nproc)
failed=()
step() { printf '\n==== %s\n' "$*"; }
check() {
  local name=$1
  shift
  "$@" || failed+=("$name")
}

step "Formatting (clang-format)"
check "formatting (clang-format)" bash scripts/check-format.sh

step "Windows cross-build (with the Wine tests' driver and the start-up baselines)"
configure windows-dev
cmake --build --preset windows-dev -j "$jobs"

# The packager's build, as packagers make it, but with warnings as errors.
step "Linux release build (for its .deb)"
configure linux-release -DZOR514_WERROR=ON
cmake --build --preset linux-release -j "$jobs"

step "Linux build (ASan+UBSan)"
configure linux-debug -DZOR514_WINDOWS_BUILD_DIR="$PWD/build/windows-dev" \
  -DZOR514_RELEASE_BUILD_DIR="$PWD/build/linux-release"
cmake --build --preset linux-debug -j "$jobs"

# The fuzzers run beside the tests and clang-tidy (two processes, for a bounded
# time), so that the suite's time is the longest of them, not their sum.
step "Fuzzing (bounded), in the background"
configure fuzz
fuzz_log=build/fuzz/fuzz.log
# In a session of its own, so that an end of this script ends it whole.
/usr/bin/setsid bash scripts/fuzz.sh "${ZOR514_FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill -TERM -- "-$fuzz_pid" 2>/dev/null || true' EXIT
echo "output in $fuzz_log"

step "Tests (ctest)"
ctest_log=build/linux-debug/ctest.log
check "tests (ctest; failed tests above and in $ctest_log)" \
  ctest --preset linux-debug -j "$jobs" --output-log "$ctest_log"

step "clang-tidy"
check "clang-tidy" bash scripts/tidy.sh

step "Fuzzing (bounded): the result"
fuzz_rc=0
wait "$fuzz_pid" || fuzz_rc=$?
trap - EXIT
grep -E '^(Done|#[0-9]+ *DONE|stat::|==[0-9]+==|SUMMARY)|check failed' "$fuzz_log" || true
if [ "$fuzz_rc" -ne 0 ]; then
  tail -n 40 "$fuzz_log"
  echo "fuzzing failed (exit $fuzz_rc); all its output is in $fuzz_log" >&2
  failed+=("fuzzing (exit $fuzz_rc; $fuzz_log)")
fi

step "Summary"
skipped=$(python3 scripts/lib/skipped_tests.py "$ctest_log" \
  build/linux-debug/Testing/Temporary/LastTest.log)
skips=0
if [ -n "$skipped" ]; then
  skips=$(grep -c . <<<"$skipped")
  echo "Skipped tests, with their reasons:"
  printf '%s\n' "$skipped"
fi
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  [ "$skips" -eq 0 ] || echo "($skips tests skipped, listed above)"
  exit 1
fi
if [ "$skips" -gt 0 ]; then
  echo "checks passed, $skips skipped"
else
  echo "All checks passed"
fi

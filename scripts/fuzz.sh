#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan+UBSan) and
# fuzzes the settings reader and writer for $1 seconds (default 60), starting
# from a scratch copy of the seed corpus in fuzz/corpus. Exits non-zero when
# the fuzzer finds a crash; the input that caused it is kept in
# build/fuzz/artifacts/ so that it can be replayed:
#   build/fuzz/fuzz/zor514_settings_fuzz build/fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${ZOR514_JOBS:-$(nproc)}"

source scripts/lib/build.sh
configure fuzz
cmake --build --preset fuzz --target zor514_settings_fuzz -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/zor514-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
mkdir -p build/fuzz/artifacts

build/fuzz/fuzz/zor514_settings_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$PWD/build/fuzz/artifacts/" "$work"

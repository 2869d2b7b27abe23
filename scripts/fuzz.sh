#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan+UBSan) and
# runs each from a scratch copy of the seed corpus in fuzz/corpus:
#   zor514_settings_fuzz  the settings reader and writer, for $1 seconds (default 60);
#   zor514_save_fuzz      the settings-file object with failing system calls,
#                         for $2 seconds (default 30).
# Exits non-zero when a fuzzer finds a crash; the input that caused it is
# kept in build/fuzz/artifacts/ so that it can be replayed:
#   build/fuzz/fuzz/zor514_settings_fuzz build/fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
engine_seconds="${1:-60}"
save_seconds="${2:-30}"
jobs="${ZOR514_JOBS:-$(nproc)}"

source scripts/lib/deps.sh
ensure_packages "${FUZZ_PACKAGES[@]}"
source scripts/lib/build.sh
configure fuzz
cmake --build --preset fuzz --target zor514_settings_fuzz zor514_save_fuzz -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/zor514-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/artifacts

fuzz() {
  local target=$1 seconds=$2
  mkdir "$work/$target"
  cp fuzz/corpus/* "$work/$target/"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$PWD/build/fuzz/artifacts/" "$work/$target"
}
fuzz zor514_settings_fuzz "$engine_seconds"
fuzz zor514_save_fuzz "$save_seconds"

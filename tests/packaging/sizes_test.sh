#!/usr/bin/env bash
# The sizes table of docs/performance.md is what bench/sizes.sh measures in
# the release builds of these sources: a change that makes a program larger
# or smaller, or links another library, must bring the table with it.
#   sizes_test.sh SOURCE_DIR RELEASE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
source_dir=$1
source "$source_dir/tests/packaging/lib.sh"

scratch_dir s sizes
cp "$source_dir/docs/performance.md" "$s/performance.md"
bash "$source_dir/bench/sizes.sh" --linux-build "$2" --windows-build "$3" \
  --update "$s/performance.md" >/dev/null
diff "$source_dir/docs/performance.md" "$s/performance.md" >"$s/diff" ||
  fail "the sizes table of docs/performance.md is not what the builds measure; make it anew with
  bench/sizes.sh --update docs/performance.md
$(cat "$s/diff")"
echo "docs/performance.md's sizes table matches the builds"

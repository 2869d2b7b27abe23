#!/usr/bin/env bash
# The Windows build is reproducible: a copy of the sources in another folder,
# configured with the packager's preset (windows-cross) and built from
# nothing with another SOURCE_DATE_EPOCH, gives a ZOR514.exe of the same bytes
# as the Windows build at hand (the windows-dev one the tests use).
#   reproducible_exe_test.sh SOURCE_DIR WINDOWS_BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
source "$source_dir/tests/packaging/lib.sh"

reference="$build/src/ZOR514.exe"
[ -f "$reference" ] || fail "no $reference: build the Windows program there first"
scratch_dir s repro
copy="$s/another place/sources"
mkdir -p "$copy"
# The sources as a clean clone has them: no build folders, no version control.
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . |
  tar -C "$copy" -xf -
(
  cd "$copy"
  export SOURCE_DATE_EPOCH=1000000000
  cmake --preset windows-cross >"$s/configure.log" 2>&1 || fail "configure: $(cat "$s/configure.log")"
  cmake --build --preset windows-cross --target ZOR514 -j 4 >"$s/build.log" 2>&1 ||
    fail "build: $(cat "$s/build.log")"
)
again="$copy/build/windows-cross/src/ZOR514.exe"
cmp "$reference" "$again" ||
  fail "ZOR514.exe built again differs from $reference (is $build up to date? cmake --build it)"
echo "ZOR514.exe built twice: the same $(stat -c %s "$again") bytes"

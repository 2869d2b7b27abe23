#!/usr/bin/env bash
# Runs clang-tidy (bug-finding checks, see .clang-tidy) over all our C++
# sources: the Linux program, tests and benchmarks with the compile commands
# of the linux-debug build, the fuzzer with those of the fuzz build, and the
# Win32 sources (widget set, file layer, the Wine tests' driver, the start-up
# baselines and their driver) with those of the windows-dev cross-build.
# Each of the three must be configured; a source that none of them compiles
# is an error, so that nothing goes unchecked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
ensure_packages "${TIDY_PACKAGES[@]}"
for db in linux-debug fuzz windows-dev; do
  [ -f "build/$db/compile_commands.json" ] ||
    { echo "clang-tidy: configure $db first (cmake --preset $db)" >&2; exit 1; }
done

# The sources each build compiles, by their paths in the repository.
compiled() {
  python3 - "$PWD" "build/$1/compile_commands.json" <<'PY'
import json, os, sys
root = sys.argv[1] + os.sep
for entry in json.load(open(sys.argv[2])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root):
        print(path[len(root):])
PY
}

mapfile -t ours < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'resources/*.cpp' 'support/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp' | sort -u)
declare -A db_of=()
for db in windows-dev fuzz linux-debug; do
  while IFS= read -r file; do db_of[$file]=$db; done < <(compiled "$db")
done
unchecked=()
declare -A files_of=()
for file in "${ours[@]}"; do
  if [ -z "${db_of[$file]:-}" ]; then
    unchecked+=("$file")
  else
    files_of[${db_of[$file]}]+="$file"$'\n'
  fi
done
if [ ${#unchecked[@]} -gt 0 ]; then
  printf 'clang-tidy: no build compiles %s\n' "${unchecked[@]}" >&2
  exit 1
fi

# The cross-build's commands name the MinGW compiler, from which clang takes
# its target; the C++ library's headers are where that compiler has them.
mingw_args=()
while IFS= read -r dir; do
  mingw_args+=("--extra-arg=-isystem$dir")
done < <(x86_64-w64-mingw32-g++ -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./s/^ \(.*c++.*\)$/\1/p')

rc=0
out=""
for db in linux-debug fuzz windows-dev; do
  [ -n "${files_of[$db]:-}" ] || continue
  extra=()
  [ "$db" != windows-dev ] || extra=("${mingw_args[@]}")
  part=$(printf '%s' "${files_of[$db]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "build/$db" --quiet "${extra[@]}" 2>&1) || rc=$?
  out+="$part"$'\n'
done
printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? generated|^Suppressed|^Use -header-filter|^$' ||
  true
[ "$rc" -eq 0 ] || { echo "clang-tidy found problems" >&2; exit 1; }
echo "clang-tidy: ${#ours[@]} files clean"

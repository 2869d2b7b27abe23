#!/usr/bin/env bash
# Runs clang-tidy (bug-finding checks, see .clang-tidy) over our Linux sources,
# using the compile commands of the linux-debug build.
set -euo pipefail
cd "$(dirname "$0")/.."
db=build/linux-debug
[ -f "$db/compile_commands.json" ] || { echo "clang-tidy: configure linux-debug first" >&2; exit 1; }
# Windows-only sources are checked by the cross compiler's warnings instead.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.cpp' \
  | grep -v -E '(^src/forms/win32/|_win32\.cpp$)')
rc=0
out=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet 2>&1) || rc=$?
printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? generated|^Suppressed|^Use -header-filter' || true
[ "$rc" -eq 0 ] || { echo "clang-tidy found problems" >&2; exit 1; }
echo "clang-tidy: ${#files[@]} files clean"

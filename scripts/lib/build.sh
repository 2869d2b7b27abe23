# shellcheck shell=bash
# Configuring a preset's build folder. Sourced by the scripts that build.
#
#   configure PRESET [CMAKE ARGS...]
#       cmake --preset PRESET, with its messages (which tests it registers,
#       which not and why); a folder made earlier with another generator is
#       configured afresh (its cache names the old one).

configure() {
  local preset=$1 cache
  shift
  cache="build/$preset/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
    set -- --fresh "$@"
  fi
  cmake --preset "$preset" "$@"
}

#!/usr/bin/env bash
# The menu launcher starts the installed ZOR514, with no arguments, in
# ${XDG_CONFIG_HOME:-~/.config}/zor514, which it creates private to the user;
# nothing else of the environment changes what it runs; where it cannot make
# that folder it starts the program where it was called, to show why
# (--launch-error MESSAGE), and nothing else.
#   launcher_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
export ZOR514_SOURCE_DIR=$1
build=$(cd "$2" && pwd)
source "$ZOR514_SOURCE_DIR/tests/packaging/lib.sh"

scratch_dir s launcher
prefix="$s/prefix with space"
cmake --install "$build" --prefix "$prefix" >/dev/null
launcher="$prefix/libexec/zor514/zor514-menu"
# A stand-in for the program that tells where and how it was started.
cat >"$prefix/bin/ZOR514" <<'EOF'
#!/bin/sh
{ pwd; echo "$#"; printf '%s\n' "$@"; } >"$ZOR514_REPORT"
EOF

# Programs of the names the launcher uses, first on PATH: none may run.
mkdir "$s/decoys"
for name in ZOR514 mkdir sh; do
  printf '#!/bin/sh\ntouch "%s/decoy-ran"\nexit 1\n' "$s" >"$s/decoys/$name"
  chmod +x "$s/decoys/$name"
done
odd="$s/config \$(touch x) \`touch x\` 'q' \"q\" *"
mkdir "$s/blocked" && touch "$s/blocked/zor514"

# name | environment ("NAME=value", one per ";") | folder it starts in, or
# "fails: " and the end of the message the program is to show
cases=(
  "XDG_CONFIG_HOME set|XDG_CONFIG_HOME=$s/config;HOME=$s/home|$s/config/zor514"
  "XDG_CONFIG_HOME an odd name|XDG_CONFIG_HOME=$odd;HOME=$s/home|$odd/zor514"
  "XDG_CONFIG_HOME unset|HOME=$s/home|$s/home/.config/zor514"
  "XDG_CONFIG_HOME empty|XDG_CONFIG_HOME=;HOME=$s/home|$s/home/.config/zor514"
  "XDG_CONFIG_HOME relative|XDG_CONFIG_HOME=relative;HOME=$s/home|$s/home/.config/zor514"
  "decoys first on PATH, CDPATH and IFS set|PATH=$s/decoys:/usr/bin:/bin;CDPATH=$s/decoys;IFS=/o;HOME=$s/home|$s/home/.config/zor514"
  "no HOME and no XDG_CONFIG_HOME||fails: no configuration folder to start ZOR514 in"
  "relative HOME|HOME=home|fails: no configuration folder to start ZOR514 in"
  "the folder's name taken by a file|XDG_CONFIG_HOME=$s/blocked;HOME=$s/home|fails: \"$s/blocked/zor514\" for ZOR514's settings file: File exists"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name vars expected <<<"$case"
  env_args=(PATH=/usr/bin:/bin "ZOR514_REPORT=$s/report")
  if [ -n "$vars" ]; then
    IFS=';' read -r -a more <<<"$vars"
    env_args+=("${more[@]}")
  fi
  rm -rf "${s:?}/report" "${s:?}/home" "${s:?}/config" "$odd" "${s:?}/run"
  mkdir "$s/run"
  rc=0
  # Arguments given to the launcher are not passed on.
  (cd "$s/run" && env -i "${env_args[@]}" "$launcher" --an-argument) 2>"$s/stderr" || rc=$?
  if [[ $expected == fails:* ]]; then
    [ -f "$s/report" ] || fail "$name: the program was not started to show why"
    { read -r folder && read -r count && read -r option && IFS= read -r message; } <"$s/report"
    [ "$folder" = "$s/run" ] && [ "$count" = 2 ] && [ "$option" = --launch-error ] ||
      fail "$name: started as '$(cat "$s/report")', not in $s/run with --launch-error"
    [[ $message == *"${expected#fails: }" ]] || fail "$name: the message is '$message'"
    [ -z "$(ls -A "$s/run")" ] || fail "$name: files left in the folder it was called from"
    continue
  fi
  [ "$rc" -eq 0 ] || fail "$name: the launcher failed ($rc): $(cat "$s/stderr")"
  [ -f "$s/report" ] || fail "$name: the installed program was not started"
  [ "$(cat "$s/report")" = "$expected"$'\n'0 ] ||
    fail "$name: started as '$(cat "$s/report")', not in $expected with no arguments"
  [ "$(stat -c %a "$expected")" = 700 ] ||
    fail "$name: $expected was made with mode $(stat -c %a "$expected"), not 700"
  [ -z "$(ls -A "$s/run")" ] || fail "$name: files left in the folder it was called from"
done
[ ! -e "$s/decoy-ran" ] || fail "a program found on PATH ran instead of the system's"
[ -z "$(find "$s" -name x)" ] || fail "a part of XDG_CONFIG_HOME ran as a command"
[ -f "$s/blocked/zor514" ] || fail "the file in the folder's place was changed"

# A folder that exists already keeps its permissions.
rm -rf "$s/config" && mkdir -p "$s/config/zor514" && chmod 755 "$s/config/zor514"
env -i PATH=/usr/bin:/bin HOME="$s/home" XDG_CONFIG_HOME="$s/config" ZOR514_REPORT="$s/report" \
  "$launcher" || fail "the launcher fails in an existing folder"
[ "$(stat -c %a "$s/config/zor514")" = 755 ] || fail "the existing folder's mode was changed"
echo "launcher: ${#cases[@]} environments as expected"

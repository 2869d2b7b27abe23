#!/usr/bin/env bash
# What a command of the README takes on a fresh machine: runs it, as root and
# with no display, in a minimal Debian 12 root (debootstrap minbase, plus git,
# which a user who cloned the sources has) holding a clone of this commit, and
# prints its time, the packages it installed with what apt fetched, the disk
# it took and what it left in the clone's folder and in /tmp: the figures of
# the README's table "What the commands take".
#
#   bench/fresh_root.sh [--user] ROOT COMMAND [COMMAND...]
#
# ROOT: a folder outside the sources, made anew (and removed first when it
# holds an earlier root). The commands run one after the other in the clone's
# folder, each measured on its own, as `bash -c COMMAND`; the root stays for
# a look afterwards. Needs root, debootstrap and the Debian archive.
#
# --user: the clone belongs to a normal user, "user", who runs the commands.
# A command that stops, asking for packages to be installed, has the
# `apt-get install` line it printed run as root, as a user asks whoever
# looks after the machine, and then runs again: both runs are measured.
set -euo pipefail
as_user=false
if [ "${1:-}" = --user ]; then
  as_user=true
  shift
fi
[ $# -ge 2 ] || { echo "usage: $0 [--user] ROOT COMMAND [COMMAND...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot)" >&2; exit 1; }
repo=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m "$1")
shift
case "$root/" in "$repo"/*) echo "$0: ROOT must be outside the sources" >&2; exit 1 ;; esac

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -e "$root" ]; then
  mountpoint -q "$root/proc" && umount -l "$root"/{dev/shm,dev/pts,dev,sys,proc} 2>/dev/null || true
  rm -rf --one-file-system "$root"
fi
echo "Making a minimal Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
  { echo "debootstrap failed: see $root.debootstrap.log" >&2; exit 1; }
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mounts+=("$root/$m")
done
mount -t tmpfs tmpfs "$root/dev/shm"
mounts+=("$root/dev/shm")
in_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 "$@"; }
in_root bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git ca-certificates' \
  >"$root.git.log" 2>&1
git -C "$repo" rev-parse HEAD >/dev/null
home=/root
if $as_user; then
  in_root useradd --create-home --shell /bin/bash user
  home=/home/user
fi
clone=$home/zor514
git clone -q --no-hardlinks "$repo" "$root$clone"
git -C "$root$clone" checkout -q "$(git -C "$repo" rev-parse HEAD)"
if $as_user; then chroot "$root" chown -R user:user "$clone"; fi
# A command as the one who runs them.
as_runner() {
  if $as_user; then
    chroot "$root" runuser -u user -- env -i HOME=$home PATH=/usr/local/bin:/usr/bin:/bin \
      TERM=dumb LANG=C.UTF-8 USER=user LOGNAME=user "$@"
  else
    in_root "$@"
  fi
}

packages() { in_root dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed'; }
used_mb() { du -sxm "$root" | cut -f1; }
listing() { as_runner bash -c "cd $clone && { git status --short --ignored; ls -d /tmp/* 2>/dev/null || true; }" | sort; }

for command in "$@"; do
  echo
  echo "==== $command"
  before_packages=$(packages)
  before_mb=$(used_mb)
  before_left=$(listing)
  # Named by the command's start (a file name has 255 bytes at most).
  log="$root.$(echo "$command" | tr -c 'a-zA-Z0-9' '_' | cut -c1-80).log"
  start=$(date +%s.%N)
  rc=0
  as_runner bash -c "cd $clone && $command" >"$log" 2>&1 || rc=$?
  end=$(date +%s.%N)
  # What a user is asked to have installed: that line, run as root, and the
  # command again.
  install=$(grep -m 1 'apt-get install' "$log" | sed 's/.*apt-get install//') || true
  if $as_user && [ "$rc" -ne 0 ] && [ -n "$install" ]; then
    echo "exit code $rc, $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s: it asks for" \
      "$(wc -w <<<"$install") words of apt-get install; running that as root"
    in_root bash -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install $install" \
      >"$log.install" 2>&1 || echo "  the install failed: see $log.install"
    grep -hE '^(Need to get|After this operation)' "$log.install" | sed 's/^/  apt: /' || true
    echo "  then again as the user:"
    start=$(date +%s.%N)
    rc=0
    as_runner bash -c "cd $clone && $command" >>"$log" 2>&1 || rc=$?
    end=$(date +%s.%N)
  fi
  after_packages=$(packages)
  echo "exit code $rc, $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }') s (log: $log)"
  echo "packages installed: $((after_packages - before_packages))"
  grep -hE '^(Need to get|After this operation)' "$log" | sed 's/^/  apt: /' || true
  echo "disk: $(( $(used_mb) - before_mb )) MB more"
  echo "build folders: $(in_root bash -c "cd $clone && du -sm build/* 2>/dev/null" | tr '\t\n' ' ')"
  echo "left behind (the clone's folder and /tmp):"
  comm -13 <(echo "$before_left") <(listing) | sed 's/^/  /'
  [ "$rc" -eq 0 ] || tail -n 20 "$log" | sed 's/^/  | /'
done

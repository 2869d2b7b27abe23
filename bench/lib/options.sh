# shellcheck shell=bash
# Sourced by the start-up benchmarks.
#
#   bench_options USAGE ARGS...
#       Reads the options they share into the variables of the same names
#       (set to their defaults before): --linux-build DIR, --windows-build
#       DIR, --out DIR, --linux-program FILE, --windows-program FILE, and
#       --runs N where the script has runs, --per-call where it has per_call
#       (set to 1). Anything else prints "usage: USAGE"
#       and exits with 2. Then makes the folder $out (an absolute path from
#       then on) and writes $out/ZOR514ini-248.txt, named by $settings, as the
#       first close at minute 7 with the default place and size leaves the
#       settings file (248 bytes): what every measured start reads.
#   bench_load
#       Prints "load average A B C" (the last 1, 5 and 15 minutes), for the
#       header and footer of a timed run: the machine is shared.
bench_load() { printf 'load average %s' "$(cut -d' ' -f1-3 /proc/loadavg)"; }

bench_options() {
  local usage=$1
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) [ -n "${runs:-}" ] || break; runs=$2; shift 2 ;;
      --per-call) [ -n "${per_call:-}" ] || break; per_call=1; shift ;;
      --linux-build) linux_build=$2; shift 2 ;;
      --windows-build) windows_build=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      --linux-program) linux_program=$(realpath "$2"); shift 2 ;;
      --windows-program) windows_program=$(realpath "$2"); shift 2 ;;
      *) break ;;
    esac
  done
  if [ $# -gt 0 ]; then
    echo "usage: $usage" >&2
    exit 2
  fi
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  settings="$out/ZOR514ini-248.txt"
  printf '%s\r\n' ';ini file for ZOR514' ';' '[Previously]' \
    ';Records minutes past hour application last opened.' 'Opened At=7' '' \
    '[Position and size]' ";Records position and size of application's form" \
    'Top of window- from top of screen=10' 'Left=30' 'Height=100' 'Width=500' >"$settings"
}

#!/usr/bin/env bash
# Start-up time of the program (exec to window mapped, GTK under a private
# Xvfb with openbox) against the size of its settings file, from 1 KB to
# 10 MB, plotted with gnuplot: bench/startup_vs_size.png (or --out DIR).
# Each file is the program's own two sections followed by a section of
# ordinary entries up to the size; the program is killed once its window is
# mapped, so the file stays as generated.
#   bench/startup_vs_size.sh [--runs N] [--linux-build DIR] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10
linux_build=build/bench
out=build/startup-results
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--linux-build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake --build "$linux_build" --target ZOR514 zor514_startup_x11 -j4 >/dev/null
scratch=$(mktemp -d /tmp/zor514-sizes.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# make_file BYTES FILE: the settings file of a first close, then a section of
# entries "NoteNNNNNNN=..." until the file holds BYTES bytes.
make_file() {
  local bytes=$1 file=$2
  printf '%s\r\n' ';ini file for ZOR514' ';' '[Previously]' 'Opened At=7' '' \
    '[Position and size]' 'Top of window- from top of screen=10' 'Left=30' 'Height=100' \
    'Width=500' '' '[Notes]' >"$file"
  local have
  have=$(stat -c %s "$file")
  if [ "$have" -lt "$bytes" ]; then
    awk -v n="$((bytes - have))" 'BEGIN {
      while (n > 0) { line = sprintf("Note%07d=the quick brown fox jumps over the lazy dog", ++i)
                      printf "%s\r\n", line; n -= length(line) + 2 } }' >>"$file"
  fi
  truncate -s "$bytes" "$file"  # the last line may end without CR LF; it still reads
}

dat="$out/startup_vs_size.dat"
echo "# bytes median_ms q1_ms q3_ms" >"$dat"
for bytes in 1000 10000 100000 1000000 2000000 5000000 10000000; do
  make_file "$bytes" "$scratch/ZOR514ini.txt"
  "$linux_build/bench/startup/zor514_startup_x11" --runs "$runs" --warmup 1 --kill \
    --settings "$scratch/ZOR514ini.txt" --csv "$scratch/runs.csv" "ZOR514=$linux_build/src/ZOR514" \
    >/dev/null
  # Median and quartiles of the mapped times.
  tail -n +2 "$scratch/runs.csv" | cut -d, -f3 | sort -g | awk -v b="$bytes" '
    { v[NR] = $1 }
    function q(p,   pos, i) { pos = p * (NR - 1) + 1; i = int(pos); return v[i] + (pos - i) * (v[i + 1] - v[i]) }
    END { printf "%d %.2f %.2f %.2f\n", b, q(0.5), q(0.25), q(0.75) }' >>"$dat"
  tail -1 "$dat"
done

gnuplot <<GNUPLOT
set terminal pngcairo size 1000,450 font "Sans,10"
set output "$out/startup_vs_size.png"
set multiplot layout 1,2 title "ZOR514 (GTK, Xvfb + openbox): exec to window mapped, median of $runs runs, bars = quartiles"
set fit quiet
set fit logfile "/dev/null"
f(x) = a + b * x
a = 40; b = 10
fit f(x) "$dat" using (\$1/1e6):2 via a, b
set xlabel "settings file size (MB)"
set ylabel "start-up (ms)"
set key top left
set grid
plot "$dat" using (\$1/1e6):2:3:4 with yerrorbars pt 7 title "measured", \
     f(x) with lines title sprintf("fit: %.1f ms + %.1f ms/MB", a, b)
set logscale x
set xlabel "settings file size (bytes, log scale)"
set ylabel "start-up (ms)"
set key top left
plot "$dat" using 1:2:3:4 with yerrorbars pt 7 title "measured", \
     [1000:1e7] f(x / 1e6) with lines title "the same linear fit"
unset multiplot
GNUPLOT
echo "plot: $out/startup_vs_size.png"

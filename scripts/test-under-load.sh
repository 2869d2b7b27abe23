#!/usr/bin/env bash
# The suite on a busy machine: runs scripts/test.sh RUNS times in a row
# (10 unless told), each beside a CPU load of as many workers as the machine
# has cores (stress-ng --cpu $(nproc), installed from Debian when missing,
# started before the run and stopped after it). For each run it prints its
# wall time, the load average (1 minute) at its start, its mean and highest
# over the run (read every 10 s) and at its end, and how it ended; it stops at
# the first run that fails. Each run's output is in build/under-load/run-N.log,
# the table in build/under-load/summary.txt.
#
#   scripts/test-under-load.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
ensure_packages "${LOAD_PACKAGES[@]}"
runs=${1:-10}
dir=build/under-load
mkdir -p "$dir"
summary=$dir/summary.txt
: >"$summary"

load() { cut -d' ' -f1 /proc/loadavg; }
stress_pid=""
sampler_pid=""
stop() {
  # Each by its own id: the load's session, and the sampler.
  if [ -n "$stress_pid" ]; then
    kill -TERM -- "-$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
  if [ -n "$sampler_pid" ]; then
    kill "$sampler_pid" 2>/dev/null || true
    wait "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
  fi
}
trap stop EXIT

cores=$(/usr/bin/nproc)
for ((run = 1; run <= runs; run++)); do
  /usr/bin/setsid /usr/bin/stress-ng --cpu "$cores" --quiet &
  stress_pid=$!
  samples=$dir/load-$run.txt
  load >"$samples"
  (while sleep 10; do load; done) >>"$samples" &
  sampler_pid=$!
  at_start=$(load)
  began=$(date -u +%H:%M)
  started=$SECONDS
  code=0
  bash scripts/test.sh >"$dir/run-$run.log" 2>&1 || code=$?
  wall=$((SECONDS - started))
  at_end=$(load)
  stop
  read -r mean highest < <(awk '{ s += $1; if ($1 > m) m = $1 } END { printf "%.1f %.1f\n", s / NR, m }' "$samples")
  ended=$(grep -E '^(All checks passed|checks passed, [0-9]+ skipped|FAILED: .*)$' "$dir/run-$run.log" |
    paste -sd ';' -)
  printf 'run %2d at %s: %d min %02d s; load average %s at the start, %s mean, %s highest, %s at the end; exit %d: %s\n' \
    "$run" "$began" $((wall / 60)) $((wall % 60)) "$at_start" "$mean" "$highest" \
    "$at_end" "$code" "${ended:-no summary}" | tee -a "$summary"
  if [ "$code" -ne 0 ]; then
    echo "run $run failed; its output: $dir/run-$run.log" >&2
    exit 1
  fi
done
echo "$runs runs of scripts/test.sh beside stress-ng --cpu $cores: all passed ($summary)"

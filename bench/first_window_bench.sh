#!/usr/bin/env bash
# From a fresh clone to the window: the README's first command (bash scripts/run.sh) in a new clone of this
# repository at HEAD and in one at a baseline revision, taken in turn, each timed from its start until the
# program's window is on a virtual X display. Both clones build with the same jobs and the same npm cache;
# the Debian packages are installed before the first timing, so neither side pays for them. Prints each
# side's time and the ratio.
#   bash bench/first_window_bench.sh [BASELINE_REV] [RUNS]
# The default baseline is the revision whose run.sh built every test and benchmark before the window.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:-d674e2d}
runs=${2:-1}
repo=$(pwd)
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
bash scripts/install-deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One timing: a fresh clone at `rev`, then run.sh until a window titled Quivermantle exists.
time_one() {
  local rev=$1 dir=$work/clone
  rm -rf "$dir" "$work/data"
  git clone -q --no-local "$repo" "$dir"
  git -C "$dir" checkout -q "$rev"
  mkdir -p "$work/data"
  XDG_DATA_HOME=$work/data xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- bash -c '
    cd "$1"
    start=$(date +%s.%N)
    setsid bash scripts/run.sh >"$2/run.log" 2>&1 &
    pid=$!
    until xwininfo -root -tree 2>/dev/null | grep -q "\"Quivermantle\""; do
      if ! kill -0 "$pid" 2>/dev/null; then echo "run.sh ended before its window; see its log:" >&2; tail "$2/run.log" >&2; exit 1; fi
      sleep 0.2
    done
    end=$(date +%s.%N)
    kill -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$start $end" | awk "{ printf \"%.1f\n\", \$2 - \$1 }"
  ' _ "$dir" "$work" | tail -n 1
}

declare -a base_times head_times
for ((i = 0; i < runs; i++)); do
  base_times+=("$(time_one "$baseline")")
  head_times+=("$(time_one HEAD)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
base=$(median "${base_times[@]}")
head=$(median "${head_times[@]}")
echo "fresh clone to window, baseline $baseline: ${base} s (runs: ${base_times[*]})"
echo "fresh clone to window, HEAD $(git rev-parse --short HEAD): ${head} s (runs: ${head_times[*]})"
awk -v b="$base" -v h="$head" 'BEGIN { printf "HEAD / baseline: %.2f\n", h / b }'

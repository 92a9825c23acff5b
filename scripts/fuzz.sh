#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [-t SECONDS] [-n RUNS] [-j JOBS] [-p PARALLEL] [TARGET...]
# TARGET is a folder name under tests/fuzz (props, lrpc2, ...); none means every target.
# A target stops after SECONDS or, with -n, after RUNS executions, whichever comes first; a long
# campaign is "-t 1800 -n 10000000". -j runs one target in JOBS forked workers, -p runs PARALLEL
# targets side by side (one core each).
# Each target starts from its seed corpus in the repository plus what earlier runs of this build
# directory found (BUILD_DIR/fuzz-corpus/TARGET), uses TARGET/dict when there is one, and leaves
# crashing inputs in BUILD_DIR/fuzz-findings/TARGET. Exits non-zero when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
runs=
jobs=1
parallel=1
while getopts "t:n:j:p:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    p) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-n RUNS] [-j JOBS] [-p PARALLEL] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZCX_FUZZ=ON -DZCX_TESTS=OFF -DZCX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build=$(cd "$build" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/*/; do
    [ -f "$dir/CMakeLists.txt" ] && targets+=("$(basename "$dir")")
  done
fi
programs=()
for name in "${targets[@]}"; do
  [ -f "tests/fuzz/$name/CMakeLists.txt" ] || { echo "no fuzz target $name" >&2; exit 2; }
  programs+=("fuzz_$name")
done
cmake --build "$build" -j"$(nproc)" --target "${programs[@]}"

# Runs one target; prints its summary and returns non-zero on a finding.
fuzz_one() {
  local name=$1
  local corpus=$build/fuzz-corpus/$name findings=$build/fuzz-findings/$name log=$build/fuzz-logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # A hang counts as a finding: one input taking seconds is a reader that stopped advancing.
  local options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "$runs" ] && options+=(-runs="$runs")
  [ -f "tests/fuzz/$name/dict" ] && options+=(-dict="tests/fuzz/$name/dict")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
  local status=0 started=$SECONDS
  echo "== fuzzing $name for ${seconds}s${runs:+ or $runs executions}"
  if ! "$build/bin/fuzz_$name" "${options[@]}" "$corpus" "tests/fuzz/$name/corpus" >"$log" 2>&1; then
    tail -50 "$log"; status=1
  fi
  local executions
  executions=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{n += $2} END {print n + 0}')
  echo "$name: $executions executions in $((SECONDS - started))s, corpus $(find "$corpus" -type f | wc -l) inputs"
  if [ -n "$(ls -A "$findings")" ]; then
    echo "$name: findings kept in $findings:"; ls "$findings"; status=1
  fi
  return $status
}

status=0
running=0
for name in "${targets[@]}"; do
  if [ "$parallel" -le 1 ]; then
    fuzz_one "$name" || status=1
    continue
  fi
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status

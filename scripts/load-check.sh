#!/usr/bin/env bash
# Runs the integration tests repeatedly while a busy loop keeps every core loaded, and lists the
# tests that failed in any run: a test that waits by the clock instead of for its event shows here.
#   scripts/load-check.sh [RUNS] [CTEST ARGUMENTS...]     default: 5 runs of -L integration
# Uses the build in BUILD_DIR (default build), which must be built already.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
[ $# -gt 0 ] || set -- -L integration
build=${BUILD_DIR:-build}
# The output of every failed run is kept here.
logs=$build/load-check-logs
mkdir -p "$logs"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done

failed=()
for run in $(seq "$runs"); do
  log=$(mktemp)
  echo "== run $run of $runs under load"
  if (cd "$build" && ctest -j"$(nproc)" --timeout 300 --output-on-failure "$@" >"$log" 2>&1); then
    tail -1 "$log"
  else
    grep -E '^\s+[0-9]+ - ' "$log" || tail -20 "$log"
    while read -r name; do failed+=("$name"); done < <(grep -E '^\s+[0-9]+ - ' "$log" | sed -E 's/^\s+[0-9]+ - (\S+).*/\1/')
    [ ${#failed[@]} -gt 0 ] || failed+=("(run $run failed without a test name)")
    cp "$log" "$logs/run-$run-$(date +%s).log"
    echo "output kept in $logs"
  fi
  grep -E 'tests passed|tests failed' "$log" || true
  rm -f "$log"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under load (test: runs failed):"
  printf '%s\n' "${failed[@]}" | sort | uniq -c | awk '{print $2 ": " $1}'
  exit 1
fi
echo "every test passed in $runs runs under load"

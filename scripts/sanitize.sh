#!/usr/bin/env bash
# Builds every program (zcxsh, the daemons, the tests and their helpers) with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests against that build, with leak detection on.
#   scripts/sanitize.sh [CTEST ARGUMENTS...]      e.g. -L integration; default: every test
# The programs write their reports into one directory (see cmake/sanitizer_defaults.cpp), also
# when a test runs them as another user inside its sandbox; a report there fails the run even when
# the test that started the program passed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DZCX_SANITIZE=ON -DZCX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  "${launcher[@]}" >/dev/null
reports=$(cat "$build/sanitizer-log-dir")
# Before the build: test discovery runs the test programs.
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
# The tests run programs as an unprivileged user: a report that user cannot write would be lost.
test_uid=4242
if ! setpriv --reuid "$test_uid" --regid "$test_uid" --clear-groups test -w "$reports"; then
  echo "the test user (uid $test_uid) cannot write to $reports: give its parent folders search" \
    "rights or configure -DZCX_SANITIZER_LOG_DIR" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)"
# Tests that starve zcxsh of descriptors (a limit of a few descriptors, no pipe for signals)
# measure the sanitizer runtime's own needs there, not zcxsh's: they run in the plain build only.
# Tests whose child, forked from the multi-threaded test process, ends through exit(): this
# compiler's leak checker can then wait for ever on an allocator lock another thread held at the
# fork. They too run in the plain build only.
starved='DescriptorLimit|SignalPipeCannotBeMade|BufferedFileLinesSurviveExitAndExec|ForkedChildDoesNotWriteItsParentsBufferedLines'
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -E "$starved" "$@") || status=1
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports in $reports:"
  for report in "$reports"/*; do
    echo "--- $report"
    cat "$report"
  done
  status=1
fi
exit $status

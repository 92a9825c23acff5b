#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, then the integration tests that run the real
# program in a private mount namespace (they need root; as another user they are skipped).
# Missing build packages are installed first (as root), or named with the command to run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"

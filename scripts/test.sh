#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit, binary, integration with
# a real ZooKeeper and the local sink, which the tests start themselves on 127.0.0.1).
# Usage: scripts/test.sh [extra cmake options], e.g. -DAGENT_TSAN=ON or -DAGENT_ASAN=ON
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@"
ninja -C "$build"
cd "$build"
ctest --output-on-failure --timeout 600 -j"$(nproc)"

#!/usr/bin/env bash
# Builds and runs the soak benchmark (about five minutes; not part of CI).
#   bash scripts/soak.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${SOAK_BUILD:-build-rel-soak}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENK_TESTS=ON \
  -DBRENK_BENCH=ON >/dev/null
cmake --build "$build" -j "${SOAK_JOBS:-2}" --target soak brenkd
SOAK_SECONDS=${1:-300} "$build/bench/soak/soak"

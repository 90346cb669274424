#!/usr/bin/env bash
# Builds brenkd and runs the local daemon in the foreground. Extra arguments
# are passed to brenkd (for example -v).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENK_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target brenkd
exec build-run/brenkd --no-relay "$@"

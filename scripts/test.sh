#!/usr/bin/env bash
# Builds brenkd and runs every test: the whole suite on the Release-like build,
# then the whole suite again under AddressSanitizer + UBSan, the connection and
# session tests under ThreadSanitizer, and every fuzz target for 30 s.
# Installs what it needs first. Any failure or sanitizer report fails the run.
#
# BRENK_TEST_QUICK=1 runs only the first step (the plain suite, ~10 minutes
# less on 2 cores) for a quick local check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENK_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
echo "== plain suite done after $((SECONDS - start))s"
if [ "${BRENK_TEST_QUICK:-0}" = 1 ]; then exit 0; fi

SANITIZER_JOBS=$jobs bash scripts/ci-sanitizers.sh all
echo "== sanitizer suites done after $((SECONDS - start))s"
FUZZ_JOBS=$jobs bash scripts/fuzz.sh 30
echo "== fuzzing done after $((SECONDS - start))s"

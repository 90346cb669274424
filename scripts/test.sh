#!/usr/bin/env bash
# Builds brenkd and runs every test: the platform-boundary grep first, the
# whole suite on the Release-like build, the Windows build (brenkd.exe,
# brenk.exe and their tests under Wine), then the
# whole suite again under AddressSanitizer + UBSan, the connection and
# session tests under ThreadSanitizer, and every fuzz target for 30 s.
# Installs what it needs first. Any failure or sanitizer report fails the run.
# Prints the time of each step as it ends and a table of them at the end.
#
# BRENK_TEST_QUICK=1 stops after the plain tests, for a quick local check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS

# Every step, here and in the sanitizer and fuzz scripts, adds a line to this
# file (scripts/step-time.sh); the summary prints them.
BRENK_STEP_TIMES=$(mktemp)
export BRENK_STEP_TIMES
summary() {
  echo
  echo "== time of each step (wall clock)"
  cat "$BRENK_STEP_TIMES"
  printf '%-34s %6ds\n' "total" "$((SECONDS - start))"
  if command -v ccache >/dev/null; then
    ccache --print-stats 2>/dev/null | awk -F'\t' '
      $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
      $1 == "cache_miss" { misses = $2 }
      END { printf "== compiler cache since its last reset: %d hits, %d misses\n", hits, misses }'
  fi
}
trap 'status=$?; summary; rm -f "$BRENK_STEP_TIMES"; exit $status' EXIT

# No operating-system header or call outside the platform layer: a grep,
# seconds, so it runs before anything is built.
t=$SECONDS
bash scripts/check-platform.sh
scripts/step-time.sh "platform boundary" $((SECONDS - t))

t=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENK_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
scripts/step-time.sh "plain: build" $((SECONDS - t))
t=$SECONDS
# Most tests wait on a daemon, a terminal or a timer rather than compute (a
# -j2 run uses about half a core), so four per core keep the cores busy and
# finish in about half the time of one per core. BRENK_TEST_JOBS overrides it.
ctest --test-dir build --output-on-failure -j "${BRENK_TEST_JOBS:-$((jobs * 4))}" --timeout 300
scripts/step-time.sh "plain: tests" $((SECONDS - t))
if [ "${BRENK_TEST_QUICK:-0}" = 1 ]; then exit 0; fi
# After the plain tests, so a broken build or test is reported first:
# brenkd.exe, brenk.exe and every test program that runs on Windows are
# cross-built and tested under Wine (the script prints its own step times).
BRENK_WINDOWS_JOBS=$jobs bash scripts/test-windows.sh

SANITIZER_JOBS=$jobs bash scripts/ci-sanitizers.sh all
FUZZ_JOBS=$jobs bash scripts/fuzz.sh 30

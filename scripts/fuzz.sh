#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer + UBSan) and
# runs each for a bounded time, starting from the seed corpus in fuzz/corpus.
# Fails on any crash, leak, time-out or sanitizer report; the input that caused
# it is kept under build-rel-fuzz/artifacts/.
#   bash scripts/fuzz.sh [seconds-per-target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
scripts/install-deps.sh clang-14 libclang-rt-14-dev
build=build-rel-fuzz
jobs=${FUZZ_JOBS:-2}
t=$SECONDS
cmake -S fuzz -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$jobs"
scripts/step-time.sh "fuzz: build" $((SECONDS - t))
runs_start=$SECONDS

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/fuzz_*.cc; do targets+=("$(basename "$f" .cc)"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: its whole time on one core (libFuzzer runs one process), new
# inputs to the scratch corpus, the committed seeds only read. Prints its
# result in one piece, so that targets running side by side do not mix lines.
run_target() {
  local t=$1 work="$build/corpus/$1" artifacts="$build/artifacts/$1/" start=$SECONDS
  echo "== $t (${seconds}s)"
  mkdir -p "$work" "$artifacts"
  if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$t" \
      >"$build/$t.log" 2>&1; then
    echo "== $t: ok, ${seconds}s asked, $((SECONDS - start))s taken: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | awk '{print $2}') runs"
    return 0
  fi
  { echo "== $t: FAILED (see $build/$t.log)"
    grep -m5 -E 'ERROR|runtime error|SUMMARY|Test unit written' "$build/$t.log" || tail -20 "$build/$t.log"
  } >"$build/$t.summary"
  cat "$build/$t.summary"
  return 1
}

# Each target is one single-threaded process, so FUZZ_JOBS of them run side by
# side (one per core): every target still gets its full time on a core of its
# own, and the step takes about 1/FUZZ_JOBS of the time one after another took.
source scripts/parallel.sh
run_parallel "$jobs" run_target "${targets[@]}"
failed=("${PARALLEL_FAILED[@]}")
scripts/step-time.sh "fuzz: ${#targets[@]} targets x ${seconds}s" $((SECONDS - runs_start))
if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets clean"

#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers CI requires:
#   address: every test program under AddressSanitizer + UBSan (leaks included);
#   thread:  the connection and session tests under ThreadSanitizer (the wire,
#            session and server unit tests and the foundation and sessions
#            end-to-end programs, whose daemons are TSan builds too).
# Reports of every process, including the daemons the end-to-end tests start,
# are written to a report directory; any report fails the run, even when the
# test that provoked it passed.
#   bash scripts/ci-sanitizers.sh [address|thread|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
jobs=${SANITIZER_JOBS:-2}
scripts/install-deps.sh
source scripts/parallel.sh

# Sanitized code at -O0 is too slow for the end-to-end scenarios on 2 cores.
# -Og optimises what does not get in a debugger's way: about as fast to run
# as -O1, and a batch of the daemon's sources compiles in 10-25% less time.
# Debug keeps the assertions; its debug information is line tables only
# (-g1): the reports' stack traces (inlined frames included) come from the
# line tables and read the same as with full -g, and each file compiles in
# about 20% (ASan+UBSan) to 30% (TSan) less time.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-Og -DCMAKE_C_FLAGS=-Og
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DBRENK_TESTS=ON)

check_reports() {
  local dir=$1 name=$2
  if compgen -G "$dir/*" >/dev/null; then
    echo "== $name: sanitizer reports:"
    for f in "$dir"/*; do echo "--- $f"; head -60 "$f"; done
    return 1
  fi
  echo "== $name: no sanitizer reports"
}

run_address() {
  local build=build-asan reports
  reports=$(pwd)/$build/sanitizer-reports
  # Explicit returns: `set -e` does not apply inside a function called from `||`.
  local t=$SECONDS
  cmake -S . -B "$build" "${common[@]}" -DBRENK_SANITIZE=address >/dev/null || return 1
  cmake --build "$build" -j "$jobs" || return 1
  scripts/step-time.sh "ASan+UBSan: build" $((SECONDS - t))
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  local start=$SECONDS status=0
  # Two tests per core: most of them wait on a daemon, a terminal or a timer,
  # and instrumented code needs more of the cores than the plain suite's four.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
    ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))" --timeout 600 || status=$?
  scripts/step-time.sh "ASan+UBSan: tests (status $status)" $((SECONDS - start))
  check_reports "$reports" address || status=1
  return $status
}

# One TSan test program, its output to its log ($build, $logs, $reports: run_thread's).
run_thread_program() {
  local program=$build/$1
  [[ $1 == e2e_* ]] && program=$build/tests/$1
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:log_path=$reports/tsan" \
    timeout 900 "$program" --gtest_brief=1 >"$logs/$1.out" 2>&1
}

run_thread() {
  local build=build-tsan reports logs
  reports=$(pwd)/$build/sanitizer-reports
  # e2e_foundation_test and e2e_sessions_test are the scenarios of
  # tests/foundation_test.cc and tests/sessions_test.cc alone (programs built
  # only on request; the plain and ASan suites run them inside their areas).
  local targets=(e2e_sessions_test e2e_foundation_test wire_tests session_tests server_tests)
  local t=$SECONDS
  cmake -S . -B "$build" "${common[@]}" -DBRENK_SANITIZE=thread >/dev/null || return 1
  cmake --build "$build" -j "$jobs" --target brenkd "${targets[@]}" || return 1
  scripts/step-time.sh "TSan: build" $((SECONDS - t))
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  local start=$SECONDS status=0
  # Run the programs directly: ctest would also list the programs not built
  # here. They run one per core at a time, the longest first, and their
  # outputs are shown in this order once all have ended.
  logs=$build/thread-logs
  rm -rf "$logs" && mkdir -p "$logs" || return 1
  run_parallel "$jobs" run_thread_program "${targets[@]}"
  for t in "${targets[@]}"; do
    echo "== thread: $t"
    cat "$logs/$t.out"
  done
  for t in "${PARALLEL_FAILED[@]}"; do
    echo "== thread: $t failed"
    status=1
  done
  scripts/step-time.sh "TSan: tests (status $status)" $((SECONDS - start))
  check_reports "$reports" thread || status=1
  return $status
}

status=0
case "$which" in
  address) run_address || status=1 ;;
  thread) run_thread || status=1 ;;
  all)
    run_address || status=1
    run_thread || status=1
    ;;
  *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
exit $status

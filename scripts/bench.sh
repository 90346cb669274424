#!/usr/bin/env bash
# The benchmark: installs what it needs (tmux for the side-by-side figure),
# builds brenkd and the benchmark in Release mode, and prints one line per
# figure: median, min and max over the runs and the ratio to the baseline that
# was measured in the same run. Extra arguments go to brenk_bench (for example
# --runs 7, --only term,echo, --term-mib 64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tmux
build=${BRENK_BENCH_BUILD:-build-bench}
jobs=${BRENK_BENCH_JOBS:-2}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENK_TESTS=OFF -DBRENK_BENCH=ON >/dev/null
cmake --build "$build" --target brenkd brenk_bench -j "$jobs"
echo "nproc: $(nproc)"
echo "uptime:$(uptime)"
"$build/bench/brenk_bench" "$@"
echo "uptime after:$(uptime)"

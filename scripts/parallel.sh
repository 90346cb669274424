# Sourced by the test scripts.
#
# run_parallel JOBS FUNCTION ITEM...: calls `FUNCTION ITEM` for every item in
# the background, at most JOBS at a time, and returns once all have ended.
# PARALLEL_FAILED is set to the items whose call failed, in the order they
# ended. Needs bash 5.1 (wait -p).
run_parallel() {
  local jobs=$1 fn=$2 item
  shift 2
  local -A running=()
  PARALLEL_FAILED=()
  for item in "$@"; do
    while ((${#running[@]} >= jobs)); do _parallel_reap_one; done
    "$fn" "$item" &
    running[$!]=$item
  done
  while ((${#running[@]})); do _parallel_reap_one; done
}

# Waits for one of run_parallel's calls (its `running` table) to end.
_parallel_reap_one() {
  local pid
  wait -n -p pid "${!running[@]}" || PARALLEL_FAILED+=("${running[$pid]}")
  unset "running[$pid]"
}

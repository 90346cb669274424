#!/usr/bin/env bash
# step-time.sh NAME SECONDS: prints how long a step of the test command took
# and, when the test command runs (BRENK_STEP_TIMES set), adds it to its summary.
printf -v line '%-34s %6ds' "$1" "$2"
echo "== $line"
if [ -n "${BRENK_STEP_TIMES:-}" ]; then echo "$line" >>"$BRENK_STEP_TIMES"; fi

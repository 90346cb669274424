#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles brenkd.exe and the test
# programs with mingw-w64 into build-win/ and runs them under Wine, in a Wine
# prefix of that build's own (build-win/wine-prefix, set to Windows 10).
# Installs the toolchain and Wine first. Prints the counts of passed and
# skipped tests and the reason of every skip: a test that meets something
# Wine does not do says so and skips, it never passes silently.
#
#   --build-only   configure and build, run nothing
#
# BRENK_WINDOWS_JOBS sets the build's and ctest's parallelism (default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
for a in "$@"; do
  case "$a" in
    --build-only) build_only=1 ;;
    *) echo "usage: scripts/test-windows.sh [--build-only]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh windows
jobs=${BRENK_WINDOWS_JOBS:-$(nproc)}
build=build-win

t=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENK_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
scripts/step-time.sh "windows: build" $((SECONDS - t))
((build_only)) && exit 0
t=$SECONDS

# The prefix: made once per build folder; Wine's first start writes the
# registry and system folders (10-25 s). No Mono or Gecko: nothing here
# needs them, and their installers would ask.
export WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/brenk-prefix-ready" ]; then
  rm -rf "$WINEPREFIX"
  timeout -k 10 300 wineboot -i >"$build/wineboot.log" 2>&1
  timeout -k 10 120 wine winecfg -v win10 >>"$build/wineboot.log" 2>&1
  # Wine writes its registry files lazily; this marks a finished prefix.
  touch "$WINEPREFIX/brenk-prefix-ready"
fi
# One wineserver for the whole run instead of one per program, stopped at the
# end: only this prefix's. A server still running from making the prefix
# would refuse -p, so that one is waited out first (it ends by itself a few
# seconds after its last program).
timeout -k 10 60 wineserver -w || true
timeout -k 10 60 wineserver -p
trap 'timeout -k 5 30 wineserver -k || true' EXIT
# The first program of a run waits while Wine brings the prefix up to date;
# that wait belongs here, not inside the first test's time limit.
timeout -k 10 300 wine cmd.exe /c exit >>"$build/wineboot.log" 2>&1

junit=$build/windows-tests.xml
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 \
  --output-junit "$PWD/$junit" || status=$?

# Counts and the reason of every skip, from the JUnit report (GoogleTest
# prints the reason on the line after "Skipped").
python3 - "$junit" <<'PY'
import sys, xml.etree.ElementTree as ET
cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
passed = failed = 0
skipped = []
for c in cases:
    status = c.get("status", "")
    if status == "run":
        passed += 1
    elif c.get("name", "").endswith("_NOT_BUILT"):
        failed += 1  # a test program that did not build
    elif c.find("skipped") is not None or status in ("notrun", "disabled"):
        out = (c.findtext("system-out") or "").splitlines()
        reason = next((out[i + 1].strip() for i, l in enumerate(out[:-1])
                       if l.rstrip().endswith("Skipped") and out[i + 1].strip()), "(no reason given)")
        skipped.append((c.get("name"), reason))
    else:
        failed += 1
print(f"\nwindows tests under Wine: {passed} passed, {len(skipped)} skipped, {failed} failed")
for name, reason in skipped:
    print(f"  skipped {name}: {reason}")
PY
scripts/step-time.sh "windows: tests under Wine" $((SECONDS - t))
exit $status

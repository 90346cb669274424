#!/usr/bin/env bash
# Syntax check of the sources for Windows: every source file outside the
# posix/ folders (and the tests that do not name POSIX headers) goes through
# the mingw-w64 cross compiler with -fsyntax-only. It compiles nothing for
# real: it shows where OS-specific code leaks out of the platform layer.
#
# The cross compiler sees only the mingw headers and a folder of the
# header-only dependencies symlinked into build/ (never /usr/include itself,
# whose Linux headers would hide exactly what this check is after).
#
# Prints each failing file with its first errors and a summary; exits 1 when
# any file fails. BRENK_WINDOWS_SYNTAX_JOBS sets the parallelism (default 2).
#
# Arguments, when given, are the folders or files to check instead of all of
# src/ and tests/. The test command no longer runs it: the Windows build
# (scripts/test-windows.sh) compiles every Windows source for real; this
# stays a quick look, without building, at where POSIX leaks out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows

cxx=x86_64-w64-mingw32-g++-posix  # the win32 thread model has no std::thread
deps=build/windows-syntax/include
rm -rf build/windows-syntax
mkdir -p "$deps" build/windows-syntax/logs

# Header-only dependencies, and the headers of the libraries the program
# loads at run time (curl, OpenSSL's libcrypto, ICU): declarations only.
link() { ln -s "$1" "$deps/$2"; }
link /usr/include/nlohmann nlohmann
link /usr/include/spdlog spdlog
link /usr/include/fmt fmt
link /usr/include/tl tl
link /usr/include/gtest gtest
link /usr/include/gmock gmock
link /usr/include/unicode unicode
link /usr/include/openssl openssl
arch_inc=/usr/include/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
link "$arch_inc/curl" curl
# OpenSSL's generated configuration headers live in the architecture folder.
mkdir -p build/windows-syntax/include-arch
ln -s "$arch_inc/openssl" build/windows-syntax/include-arch/openssl

# Headers the build generates (cli/unit_text.h) come from the Linux build's
# configuration step.
if [ ! -f build/generated/cli/unit_text.h ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENK_TESTS=ON >/dev/null
fi

# As the build compiles them: fmt and spdlog from headers (no compiled
# libraries for Windows here), spdlog using the external fmt, <windows.h> lean.
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wno-missing-field-initializers
  -DFMT_HEADER_ONLY -DSPDLOG_FMT_EXTERNAL -DWIN32_LEAN_AND_MEAN
  -isystem "$deps" -isystem build/windows-syntax/include-arch -Isrc -Ibuild/generated -Itests -Itests/support)

# Every source outside posix/ folders, tests included. A test that reaches a
# POSIX header (itself or through a test-support header) tests the Linux
# behaviour and is counted apart, not as a failure.
posix_headers='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|arpa/[a-z_]+\.h|netinet/[a-z_]+\.h|pthread\.h|dlfcn\.h'
posix_headers+='|termios\.h|poll\.h|signal\.h|pty\.h|pwd\.h|grp\.h|dirent\.h|malloc\.h|spawn\.h'
posix_headers+='|net/[a-z_]+\.h|linux/[a-z_/]+\.h|netdb\.h|sys/[a-z_]+\.h'
roots=("$@")
((${#roots[@]})) || roots=(src tests)
files=()
while IFS= read -r -d '' f; do
  files+=("$f")
done < <(find "${roots[@]}" -type f -name '*.cc' ! -path '*/posix/*' -print0 | sort -z)

# The dependency headers are most of what each file costs to parse (some
# seconds each for JSON, fmt and the test framework), so each is
# parsed once, into a precompiled header made by the same compiler with the
# same flags, and put in front of every file with -include. Two of them: the
# sources get the libraries' headers, the tests the test framework's too, so
# no source is checked with headers it never names beyond these. A header
# that does not fit the flags is an error (-Werror=invalid-pch), not a
# silent slow path.
pch=build/windows-syntax/pch
mkdir -p "$pch/src" "$pch/test"
# Not spdlog: in header-only mode it includes <windows.h>, whose macros
# (far, near, ERROR, ...) a file that never names spdlog must not see.
printf '#include <%s>\n' nlohmann/json.hpp fmt/format.h fmt/ranges.h tl/expected.hpp \
  >"$pch/src/prefix.h"
{
  cat "$pch/src/prefix.h"
  printf '#include <%s>\n' gtest/gtest.h gmock/gmock.h
} >"$pch/test/prefix.h"
pch_flags=()
for f in "${flags[@]}"; do [ "$f" = -fsyntax-only ] || pch_flags+=("$f"); done
pids=()
for kind in src test; do
  $cxx "${pch_flags[@]}" -x c++-header "$pch/$kind/prefix.h" -o "$pch/$kind/prefix.h.gch" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

log_of() { echo "build/windows-syntax/logs/$(echo "$1" | tr / _).log"; }
# The flags hold no spaces (paths inside the tree), so one word list carries them.
export cxx flags_text="${flags[*]} -Werror=invalid-pch" pch
# util/spdlog_impl.cc is spdlog's compiled part itself: it takes the build's
# compiled-library mode, which header-only mode would define twice.
export compiled_flags_text="${flags_text/-DFMT_HEADER_ONLY/-DSPDLOG_COMPILED_LIB}"
jobs=${BRENK_WINDOWS_SYNTAX_JOBS:-2}
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 bash -c 'log="build/windows-syntax/logs/$(echo "$1" | tr / _).log"
    case "$1" in
      src/util/spdlog_impl.cc) f=$compiled_flags_text ;;
      # The build gives this file the paths of the programs under test.
      tests/support/paths.cc)
        f="$flags_text -DBRENKD_PATH=\"brenkd\" -DBRENK_CLIENT_PATH=\"brenk\" -DBRENK_SOURCE_DIR=\".\"" ;;
      *_test.cc | tests/*) f="$flags_text -include $pch/test/prefix.h" ;;
      *) f="$flags_text -include $pch/src/prefix.h" ;;
    esac
    if $cxx $f "$1" >"$log" 2>&1; then rm -f "$log"; fi' check

failed=()
posix_tests=()
for f in "${files[@]}"; do
  log=$(log_of "$f")
  [ -f "$log" ] || continue
  first=$(grep -m 1 -E 'error' "$log" || true)
  case "$f" in
    *_test.cc | tests/*)
      if echo "$first" | grep -qE "fatal error: (${posix_headers}): No such file"; then
        posix_tests+=("$f")
        continue
      fi
      ;;
  esac
  failed+=("$f")
  echo "== $f"
  grep -m 5 -E 'error' "$log" || head -n 5 "$log"
done

echo
echo "windows syntax: ${#files[@]} files checked, ${#failed[@]} failed;" \
  "${#posix_tests[@]} tests reach POSIX headers (logs in build/windows-syntax/logs):"
for f in "${posix_tests[@]}"; do
  echo "  $f: $(grep -m 1 -oE 'fatal error: [^:]+' "$(log_of "$f")" | sed 's/fatal error: //')"
done
((${#failed[@]} == 0))

#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) and checks it the way a new user
# meets it: lintian finds no errors, `dpkg -i` installs it, brenkd answers,
# both manual pages render, and the bash completion of brenk offers
# `attach`. The package is removed again at the end unless
# BRENK_KEEP_PACKAGE=1, so that no installed brenkd shadows a build.
#
#   BRENK_PACKAGE_BUILD=dir   package an existing build directory (a test
#                             build will do: CPack strips the programs)
#                             instead of a fresh Release build in build-package
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh lintian man-db bash-completion

# The package installs under /usr; CPack then installs only what it packs
# instead of building every target (tests included) first.
prefix=(-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
build=${BRENK_PACKAGE_BUILD:-build-package}
if [ -n "${BRENK_PACKAGE_BUILD:-}" ] && [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${prefix[@]}" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENK_TESTS=OFF "${prefix[@]}" \
    >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target brenkd brenk brenk_docs
rm -f "$build"/brenkd_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/brenkd_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

step() { printf '\n== %s\n' "$*"; }

step "lintian (errors fail)"
lintian --fail-on error "$deb" || {
  echo "lintian reported errors" >&2
  exit 1
}

sudo=""
if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
if [ "${BRENK_KEEP_PACKAGE:-0}" != 1 ]; then
  trap '$sudo dpkg -r brenkd >/dev/null 2>&1 || true' EXIT
fi

step "dpkg -i"
$sudo dpkg -i "$deb"

step "brenkd --version"
test "$(/usr/bin/brenkd --version)" = "brenkd 0.1.14"
/usr/bin/brenkd --version
/usr/bin/brenk --version

step "manual pages"
for page in brenkd brenk; do
  file=/usr/share/man/man1/$page.1.gz
  # Warnings of the formatter go to standard error: any is a failure.
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page.1: $warnings" >&2
    exit 1
  fi
  MANWIDTH=80 LC_ALL=C.UTF-8 man -P cat -l "$file" | head -n 6
  MANWIDTH=80 LC_ALL=C.UTF-8 man -P cat -l "$file" | grep -q '^NAME'
done

step "bash completion of brenk"
offered=$(bash -c '
  source /usr/share/bash-completion/completions/brenk
  COMP_WORDS=(brenk at); COMP_CWORD=1; _brenk
  printf "%s\n" "${COMPREPLY[@]}"')
echo "brenk at<TAB>: $offered"
test "$offered" = attach

step "systemd user units"
test -f /usr/lib/systemd/user/brenkd.socket
grep -qx 'ExecStart="/usr/bin/brenkd" --no-relay' /usr/lib/systemd/user/brenkd.service
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /usr/lib/systemd/user/brenkd.socket \
    /usr/lib/systemd/user/brenkd.service
fi

printf '\npackage checked: %s\n' "$deb"

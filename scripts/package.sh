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
#   BRENK_PACKAGE_ROOT=fresh  install and check it inside a fresh minimal
#                             Debian 12 root (debootstrap, about 3 minutes)
#                             with apt-get, as on a machine that has none of
#                             the build's libraries, which proves the
#                             package's Depends; this machine is left as it was
set -euo pipefail
cd "$(dirname "$0")/.."
root_mode=${BRENK_PACKAGE_ROOT:-host}
case $root_mode in
  host) scripts/install-deps.sh lintian man-db bash-completion ;;
  fresh) scripts/install-deps.sh lintian debootstrap ;;
  *)
    echo "BRENK_PACKAGE_ROOT must be host or fresh, not '$root_mode'" >&2
    exit 2
    ;;
esac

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

if [ "$root_mode" = fresh ]; then
  root=$(realpath "$build")/fresh-root
  cleanup() {
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
    # Never across a mount that would not come off.
    rm -rf --one-file-system "$root"
  }
  trap cleanup EXIT
  step "a fresh Debian 12 root in $root"
  cleanup
  if ! debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian \
    >"$build/debootstrap.log" 2>&1; then
    tail -n 20 "$build/debootstrap.log" >&2
    exit 1
  fi
  mount -t proc proc "$root/proc"
  cp "$deb" scripts/package-checks.sh "$root/tmp/"
  step "apt-get install ./$(basename "$deb") there"
  chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive bash -c "
    apt-get update -q >/tmp/apt.log 2>&1 &&
    apt-get install -y -q --no-install-recommends /tmp/$(basename "$deb") man-db bash-completion \
      >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }"
  chroot "$root" /usr/bin/env LANG=C.UTF-8 bash /tmp/package-checks.sh
  printf '\npackage checked in a fresh Debian 12 root: %s\n' "$deb"
  exit 0
fi

sudo=""
if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
if [ "${BRENK_KEEP_PACKAGE:-0}" != 1 ]; then
  trap '$sudo dpkg -r brenkd >/dev/null 2>&1 || true' EXIT
fi

step "dpkg -i"
$sudo dpkg -i "$deb"
bash scripts/package-checks.sh
printf '\npackage checked: %s\n' "$deb"

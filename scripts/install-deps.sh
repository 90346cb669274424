#!/usr/bin/env bash
# Installs the Debian packages brenkd needs to build, test and benchmark.
# Skips everything that is already installed; runs apt-get update first when
# something is missing. Further arguments are more packages to install, or
#   windows   the mingw-w64 cross compiler, Wine, libgcrypt for mingw and
#             GoogleTest's sources (scripts/test-windows.sh,
#             scripts/check-windows-syntax.sh)
# (opt-in, so the Linux-only path stays as fast).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libspdlog-dev libfmt-dev libexpected-dev
  libcurl4-openssl-dev libssl-dev openssl libicu-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  procps vim-tiny python3 ccache mold
)
for extra in "$@"; do
  case "$extra" in
    windows) packages+=(g++-mingw-w64-x86-64 wine wine64 libgcrypt-mingw-w64-dev googletest) ;;
    *) packages+=("$extra") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

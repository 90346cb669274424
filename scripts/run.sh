#!/usr/bin/env bash
# Builds brenkd and its client brenk, then runs the local daemon in the
# foreground. Extra arguments are passed to brenkd (for example -v).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENK_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target brenkd brenk

# Where the daemon will listen, found the way it finds it.
home=${HOME:-}
if [[ ${USERPROFILE:-} == /* ]]; then home=$USERPROFILE; fi
socket=${BRENK_SOCKET:-$home/.brenk/daemon.sock}
cat >&2 <<TEXT

brenkd listens on $socket (only you can open it).
From another terminal, in $PWD:
    build-run/brenk new        a shell that outlives its terminal (Ctrl-\\ detaches)
    build-run/brenk attach     back to it, with what it printed meanwhile
    build-run/brenk ls         the sessions;  build-run/brenkd terms  the same from the admin tool
Ctrl-C here stops the daemon and its sessions.

TEXT
exec build-run/brenkd --no-relay "$@"

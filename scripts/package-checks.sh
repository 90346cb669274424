#!/usr/bin/env bash
# What a new user meets once the brenkd package is installed: both programs
# answer, both manual pages render without a formatter warning, the bash
# completion of brenk offers `attach`, and the systemd user units are in
# place. Run by scripts/package.sh on this machine or inside a fresh Debian
# root; needs man-db and bash-completion.
set -euo pipefail
step() { printf '\n== %s\n' "$*"; }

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


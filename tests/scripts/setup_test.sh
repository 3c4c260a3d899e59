#!/usr/bin/env bash
# Runs a copy of scripts/setup with stub id, sudo, apt-get and dpkg-query first on PATH and no
# other sudo: what it installs, through what, and what it says. Nothing is installed.
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tools"
cp "$setup" "$work/tree/scripts/setup"
# Only the tools the script needs, so that a real sudo elsewhere on PATH is not found.
for tool in bash env grep cat dirname sha256sum cut; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done

fail() { echo "FAIL: $*"; exit 1; }

# run NAME UID WITH_SUDO INSTALLED: runs the script; its output in $work/NAME.out, the stubs'
# calls in $work/NAME.log, its status in $status.
run() {
  local name=$1 uid=$2 with_sudo=$3 installed=$4 stubs=$work/$1.stubs
  mkdir -p "$stubs"
  printf '#!/bin/bash\n[ "$1" = -u ] && echo %s\n' "$uid" > "$stubs/id"
  # One package is missing unless all are installed.
  printf '#!/bin/bash\n[ "$3" = libgtk-3-dev ] && [ %s = no ] && exit 1\nprintf "install ok installed"\n' "$installed" \
    > "$stubs/dpkg-query"
  printf '#!/bin/bash\necho "apt-get $*" >> %s\n' "$work/$name.log" > "$stubs/apt-get"
  if [ "$with_sudo" = yes ]; then
    printf '#!/bin/bash\necho "sudo $*" >> %s\nexec "$@"\n' "$work/$name.log" > "$stubs/sudo"
  fi
  chmod +x "$stubs"/*
  touch "$work/$name.log"
  status=0
  PATH="$stubs:$work/tools" "$work/tools/bash" "$work/tree/scripts/setup" > "$work/$name.out" 2>&1 || status=$?
}

run root 0 yes no
[ "$status" = 0 ] || fail "as root: exit $status: $(cat "$work/root.out")"
grep -q '^apt-get install .* libgtk-3-dev$' "$work/root.log" || fail "as root, apt-get install was not run: $(cat "$work/root.log")"
! grep -q '^sudo' "$work/root.log" || fail "as root, sudo was used"
! grep -qi sudo "$work/root.out" || fail "as root, the output speaks of sudo"

run user 1000 yes no
[ "$status" = 0 ] || fail "as a user with sudo: exit $status: $(cat "$work/user.out")"
[ "$(grep -c '^sudo env DEBIAN_FRONTEND=noninteractive apt-get' "$work/user.log")" = 2 ] ||
  fail "as a user, apt-get did not run through sudo: $(cat "$work/user.log")"
[ "$(grep -ci sudo "$work/user.out")" = 1 ] || fail "as a user, not one line about sudo: $(cat "$work/user.out")"

run nosudo 1000 no no
[ "$status" != 0 ] || fail "without root or sudo, setup succeeded"
grep -q 'needs root, and sudo is not installed' "$work/nosudo.out" || fail "without sudo, no sentence: $(cat "$work/nosudo.out")"
[ ! -s "$work/nosudo.log" ] || fail "without sudo, apt-get was run: $(cat "$work/nosudo.log")"

run complete 1000 no yes
[ "$status" = 0 ] || fail "with everything installed, a user without sudo failed: $(cat "$work/complete.out")"
[ ! -s "$work/complete.log" ] || fail "with everything installed, apt-get was run"
echo "ok"

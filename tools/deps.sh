#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Installs what building, running and testing vomra-tarn needs on Debian.
# Only what is missing: on a machine that has it all already it needs no
# network and no sudo. When it must install, it waits for other apt and
# dpkg runs to finish instead of failing.
set -e

# One package a line, grouped by what needs it; add to the group or start
# a new one.
packages="
build-essential cmake pkg-config libsimde-dev
jackd2 libjack-jackd2-dev
libx11-dev libxft-dev libcairo2-dev libpng-dev fonts-dejavu-core
xvfb x11-utils x11-xserver-utils xdotool libxtst-dev libxres-dev strace man-db
libgtest-dev libbenchmark-dev
clang libclang-rt-14-dev zlib1g-dev
lintian devscripts appstream desktop-file-utils git
lv2-dev liblilv-dev lilv-utils sordi jalv ffmpeg libsuil-0-0
pipewire pipewire-bin pipewire-jack
liblo-dev liblo-tools
systemd
"
# The arm64 cross build and its emulator (tools/cross-arm64.sh), on x86-64.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages="$packages g++-aarch64-linux-gnu qemu-user-static"
fi

missing=
for p in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=
elif command -v sudo >/dev/null; then
  SUDO=sudo
else
  echo "deps.sh: missing$missing; run this as root or install sudo" >&2
  exit 1
fi
echo "deps.sh: installing$missing"

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# A dpkg run stopped half-way (the machine or its session ended during an
# install) leaves packages half-configured, and apt-get then refuses to
# install anything. dpkg has no lock timeout of its own: while another run
# holds the lock, wait as for the package lists below.
tries=0
while [ -n "$(dpkg --audit 2>/dev/null)" ]; do
  echo "deps.sh: finishing an interrupted dpkg run" >&2
  if $SUDO env DEBIAN_FRONTEND=noninteractive dpkg --configure -a 2>"$log"; then
    break
  fi
  cat "$log" >&2
  tries=$((tries + 1))
  if ! grep -q -i "lock" "$log" || [ $tries -ge 30 ]; then exit 1; fi
  echo "deps.sh: dpkg is locked; trying again in 10 s" >&2
  sleep 10
done

# apt-get waits for dpkg's lock with this option, but an update finding the
# package lists locked by another update fails at once: that one is tried
# again, for as long as apt-get would wait for dpkg.
wait_lock=DPkg::Lock::Timeout=300
tries=0
until $SUDO apt-get -o "$wait_lock" update 2>"$log"; do
  cat "$log" >&2
  tries=$((tries + 1))
  if ! grep -q "Could not get lock" "$log" || [ $tries -ge 30 ]; then exit 1; fi
  echo "deps.sh: the package lists are locked; trying again in 10 s" >&2
  sleep 10
done
cat "$log" >&2
# shellcheck disable=SC2086  # one word a package
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -o "$wait_lock" $missing

#!/bin/sh
# Installs what building, running and testing vomra-tarn needs on Debian.
set -e
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y \
  build-essential cmake pkg-config \
  jackd2 libjack-jackd2-dev \
  libx11-dev libxft-dev libcairo2-dev libpng-dev fonts-dejavu-core \
  xvfb x11-utils xdotool libxtst-dev strace man-db \
  libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev zlib1g-dev \
  pipewire pipewire-bin pipewire-jack \
  lv2-dev liblilv-dev lilv-utils sordi

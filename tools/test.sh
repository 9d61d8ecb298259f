#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Sets everything up on a fresh Debian machine, builds, and runs all tests.
# The tests start private jackd and Xvfb servers of their own.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
# Then the whole suite under ASan/UBSan, the end-to-end tests under TSan,
# and the PNG loader's fuzzer for a minute from its corpus.
sh tools/sanitize.sh address
sh tools/sanitize.sh thread
sh tools/fuzz.sh 60
# 64-bit ARM, from x86-64: the engine's tests under qemu, and the whole
# program built against arm64 libraries and packaged.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  sh tools/cross-arm64.sh
fi

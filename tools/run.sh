#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Sets everything up on a fresh Debian machine, builds and installs
# vomra-tarn, and shows it at work (tools/demo.sh): without a running JACK
# server it starts one with the dummy driver, without an X display a
# virtual one; it plays a test signal into the program and reports what
# comes out. Ctrl-C stops whatever it started. Arguments go to the program
# (for example -k 2).
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO cmake --install build

exec sh tools/demo.sh "$@"

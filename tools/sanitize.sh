#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Sanitizer builds, each in a build directory of its own:
#   sh tools/sanitize.sh address   ASan + UBSan: the whole test suite
#   sh tools/sanitize.sh thread    TSan: the end-to-end program tests
# Options, exit codes and suppressions are compiled into the test binaries
# and the program under test (tests/sanitize/).
set -e
cd "$(dirname "$0")/.."
mode=${1:?usage: sanitize.sh address|thread}
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
case "$mode" in
address) dir=build-asan ;;
thread) dir=build-tsan ;;
*) echo "sanitize.sh: address or thread, not '$mode'" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMRA_SANITIZE="$mode" \
  -DVOMRA_BUILD_BENCH=OFF
if [ "$mode" = address ]; then
  cmake --build "$dir" -j"$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
else
  # The program as a user runs it, and the program busy on all its threads;
  # without its window, and with the OSC remote and its watcher thread.
  cmake --build "$dir" -j"$(nproc)" --target program_test concurrent_test headless_test \
    remote_test
  "$dir/tests/app/program_test"
  "$dir/tests/concurrent/concurrent_test"
  "$dir/tests/app/headless_test"
  "$dir/tests/app/remote_test"
fi

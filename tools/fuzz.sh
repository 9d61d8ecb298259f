#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Builds the PNG loader's fuzz target with clang and runs it from the seed
# corpus in fuzz/corpus for SECONDS (default 60) on a private Xvfb; further
# arguments go to libFuzzer (e.g. -fork=8).
# New inputs go to build-fuzz/corpus; a crash, leak or hang leaves its input
# in build-fuzz/artifacts and fails the script.
set -e
cd "$(dirname "$0")/.."
secs=${1:-60}
[ $# -gt 0 ] && shift
dir=build-fuzz
cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)"
mkdir -p "$dir/corpus" "$dir/artifacts"

# Xvfb picks a free display itself and tells it through fd 3.
rm -f "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
n=0
until [ -s "$dir/display" ] && xdpyinfo -display ":$(cat "$dir/display")" >/dev/null 2>&1; do
  n=$((n + 1))
  if [ $n -gt 100 ] || ! kill -0 $xpid 2>/dev/null; then
    echo "fuzz.sh: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1
  fi
  sleep 0.1
done

# -close_fd_mask=2: the loader's messages for broken files would flood the
# log; libFuzzer and the sanitizers keep reporting on a copy of stderr.
DISPLAY=":$(cat "$dir/display")" "$dir/png_fuzz" \
  -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 \
  -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
  "$@" "$dir/corpus" fuzz/corpus

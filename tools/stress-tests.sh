#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers
#
# Hunts flaky tests: runs the test suite COUNT times in a row on the cores
# of CPUS while a stress-ng CPU hog busies each of those cores.
#   sh tools/stress-tests.sh COUNT CPUS [ordinary|asan|all] [CTEST_ARGS...]
#   sh tools/stress-tests.sh 10 0-3            the ordinary suite, 10 times
#   sh tools/stress-tests.sh 3 0-3 asan        the ASan/UBSan suite, 3 times
#   sh tools/stress-tests.sh 20 0-3 all -R Jack   both, only tests matching Jack
# VT_STRESS_HOGS=0 runs without hogs (just pinned, e.g. to two cores).
# VT_BUILD_CPUS=4-15 pins the build step to other cores; VT_BUILD_JOBS
# (default: nproc) sets its parallelism; VT_TEST_JOBS (default 4) the
# number of tests ctest runs at once.
# Stops at the first run with a failure; exits with ctest's status. Each
# run's time goes to standard output, the failures' output with it.
set -e
cd "$(dirname "$0")/.."
usage="usage: stress-tests.sh COUNT CPUS [ordinary|asan|all] [CTEST_ARGS...]"
count=${1:?$usage}
cpus=${2:?$usage}
suite=${3:-ordinary}
shift 2
[ $# -gt 0 ] && shift
case "$count" in '' | *[!0-9]*) echo "stress-tests.sh: COUNT must be a number, not '$count'" >&2; exit 2 ;; esac
case "$suite" in
ordinary) dirs=build ;;
asan) dirs=build-asan ;;
all) dirs="build build-asan" ;;
*) echo "stress-tests.sh: ordinary, asan or all, not '$suite'" >&2; exit 2 ;;
esac
if ! taskset -c "$cpus" true 2>/dev/null; then
  echo "stress-tests.sh: no such core set '$cpus'" >&2
  exit 2
fi
if [ "${VT_STRESS_HOGS:-1}" != 0 ] && ! command -v stress-ng >/dev/null; then
  # Without it the hogs would fail unseen and the runs would be unloaded.
  echo "stress-tests.sh: stress-ng is missing (apt-get install -y stress-ng)" >&2
  exit 2
fi
ncpus=$(taskset -c "$cpus" nproc)
build_jobs=${VT_BUILD_JOBS:-$(nproc)}
test_jobs=${VT_TEST_JOBS:-4}
pin_build=
[ -n "$VT_BUILD_CPUS" ] && pin_build="taskset -c $VT_BUILD_CPUS"

for dir in $dirs; do
  if [ "$dir" = build-asan ]; then
    cfg="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMRA_SANITIZE=address -DVOMRA_BUILD_BENCH=OFF"
  else
    cfg="-DCMAKE_BUILD_TYPE=Release"
  fi
  [ -f "$dir/CMakeCache.txt" ] || $pin_build cmake -S . -B "$dir" $cfg >/dev/null
  $pin_build cmake --build "$dir" -j"$build_jobs" >/dev/null
done

# What this script started, stopped by PID however it ends.
hogs=
run=
stop_all() {
  for p in $run $hogs; do kill "$p" 2>/dev/null || true; done
  for p in $run $hogs; do wait "$p" 2>/dev/null || true; done
  run= hogs=
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if [ "${VT_STRESS_HOGS:-1}" != 0 ]; then
  # One hog per core, each pinned to its core, so every core of the set is
  # contended by a process that never sleeps.
  for cpu in $(taskset -c "$cpus" sh -c 'grep -o "^Cpus_allowed_list:.*" /proc/self/status' |
               sed 's/^[^:]*:[[:space:]]*//; s/,/ /g'); do
    case "$cpu" in
    *-*) first=${cpu%-*}; last=${cpu#*-} ;;
    *) first=$cpu; last=$cpu ;;
    esac
    c=$first
    while [ "$c" -le "$last" ]; do
      taskset -c "$c" stress-ng --cpu 1 --taskset "$c" --quiet >/dev/null 2>&1 &
      hogs="$hogs $!"
      c=$((c + 1))
    done
  done
  echo "hogs on cores $cpus:$hogs"
fi

status=0
for dir in $dirs; do
  echo "== $dir: $count runs on cores $cpus ($ncpus), $test_jobs tests at once"
  t0=$(date +%s)
  # In the background, so that a signal to this script is handled at once.
  taskset -c "$cpus" ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" --timeout 600 \
    --repeat until-fail:"$count" "$@" &
  run=$!
  status=0
  wait "$run" || status=$?
  run=
  t1=$(date +%s)
  echo "== $dir: $count runs, status $status, $((t1 - t0)) s ($(( (t1 - t0) / count )) s a run)"
  [ "$status" -eq 0 ] || break
done
exit "$status"

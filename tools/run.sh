#!/bin/sh
# Sets everything up on a fresh Debian machine, builds and installs
# vomra-tarn, and runs it. Without a running JACK server it starts one with
# the dummy driver; without an X display it starts a virtual one. Whatever
# it started is stopped again when the program ends. Arguments go to the
# program (for example -k 2).
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO cmake --install build

started=""
cleanup() {
  for pid in $started; do kill "$pid" 2>/dev/null || true; done
  for pid in $started; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

if ! jack_lsp >/dev/null 2>&1; then
  echo "No JACK server is running: starting one with the dummy driver (48 kHz)."
  jackd -r -d dummy -r 48000 -p 256 >/tmp/vomra-tarn-jackd.log 2>&1 &
  started="$! $started"
  i=0
  until jack_lsp 2>/dev/null | grep -q system:playback_1; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "jackd did not start; see /tmp/vomra-tarn-jackd.log"; exit 1; }
    sleep 0.1
  done
fi
if [ -z "$DISPLAY" ]; then
  n=77
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  echo "No X display: starting a virtual one on :$n (look at it with: xwd -display :$n -root | convert xwd:- shot.png)."
  Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/tmp/vomra-tarn-xvfb.log 2>&1 &
  started="$! $started"
  export DISPLAY=:$n
  i=0
  until xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "Xvfb did not start"; exit 1; }
    sleep 0.1
  done
fi
echo "Starting vomra-tarn; connect its ports with jack_connect (see README). Ctrl-C stops it."
vomra-tarn "$@"

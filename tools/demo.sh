#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Shows vomra-tarn at work: runs it (against the running JACK server, or
# one with the dummy driver that it starts; on the X display, or a virtual
# one that it starts), plays a test signal into it and reports what comes
# out. Ctrl-C stops everything it started, by PID, clients before servers.
# Arguments go to the program (for example -k 2).
#
#   VOMRA_TARN            the program (default: vomra-tarn on the PATH)
#   VOMRA_TARN_DEMO       the demo client (default: build/vomra-tarn-demo)
#   VOMRA_DEMO_SECONDS    end the demo by itself after this many seconds
cd "$(dirname "$0")/.." || exit 1
prog=${VOMRA_TARN:-vomra-tarn}
demo=${VOMRA_TARN_DEMO:-build/vomra-tarn-demo}
seconds=${VOMRA_DEMO_SECONDS:-0}

command -v "$prog" >/dev/null 2>&1 || { echo "No program $prog; run tools/run.sh first."; exit 1; }
[ -x "$demo" ] || { echo "No demo client $demo; run tools/run.sh first."; exit 1; }

# The client name and server the program will use, as its options say.
name=vomra-tarn
prev=
for a in "$@"; do
  [ "$prev" = -name ] && name=$a
  [ "$prev" = -s ] && export JACK_DEFAULT_SERVER="$a"
  prev=$a
done
server=${JACK_DEFAULT_SERVER:-default}
logs=$(mktemp -d /tmp/vomra-tarn-demo.XXXXXX)

jackd_pid="" xvfb_pid="" prog_pid="" demo_pid=""
interrupted=
trap 'interrupted=1' INT TERM

alive() {
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# catches PID SIGNUM: whether the process has a handler of its own for the
# signal (the low 32 bits of its SigCgt mask are enough here).
catches() {
  mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$mask" ] && [ $((0x${mask#????????} >> ($2 - 1) & 1)) -eq 1 ]
}

# stop PID SIGNAL WHAT: signal, wait up to 20 s, then SIGKILL. The wait
# ends as soon as the process does; on a loaded machine an orderly stop of
# Xvfb or jackd has taken more than five seconds.
stop() {
  [ -n "$1" ] || return 0
  alive "$1" && kill "-$2" "$1" 2>/dev/null
  i=0
  while alive "$1" && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  alive "$1" && kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  status=$?
  echo "Stopped $3 (pid $1, status $status)."
  return $status
}

wait_jack() {
  i=0
  until jack_lsp 2>/dev/null | grep -q '^system:playback_1$'; do
    alive "$1" || return 1
    i=$((i + 1)); [ $i -gt 100 ] && return 1
    sleep 0.1
  done
}

# apart COMMAND...: runs COMMAND in a process group of its own, so that a
# Ctrl-C in the terminal reaches the script and not the servers, which it
# stops itself, after their clients. Not a session of its own (setsid): the
# kernel schedules each session as a group, and on busy cores a server
# alone in its group has been seen to wait many seconds for the CPU. A
# group leader cannot start a session, so jackd's own setsid fails too.
# Only as "apart ... &": it replaces the shell that runs it, so that $! is
# the server's own PID.
apart() {
  exec perl -e 'setpgrp(0, 0); exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

start_jackd() {
  apart jackd -n "$server" -r -d dummy -r 48000 -p 256 >"$logs/jackd.log" 2>&1 &
  jackd_pid=$!
}

cleanup() {
  trap '' INT TERM
  stop "$demo_pid" TERM "the demo client"
  status=0
  # Started with & from a script, the program ignores SIGINT until it
  # installs its handler at the end of its start-up, after audio already
  # flows; on a loaded machine that has come after the demo's end, and the
  # signal was lost. So wait for the handler (up to 30 s) first.
  i=0
  while [ -n "$prog_pid" ] && alive "$prog_pid" && ! catches "$prog_pid" 2 && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
  done
  stop "$prog_pid" INT "$name"
  prog_status=$status
  stop "$xvfb_pid" TERM "Xvfb"
  # A killed Xvfb leaves its lock and socket behind, and later demos would
  # take its display for a running one; only while the lock still names it.
  # The lock is usually gone already: silence the shell's own complaint
  # about the redirection too, not only tr's.
  if [ -n "$xvfb_pid" ] && [ "$({ tr -d ' ' <"/tmp/.X$n-lock"; } 2>/dev/null)" = "$xvfb_pid" ]; then
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  fi
  if [ -n "$jackd_pid" ] && ! stop "$jackd_pid" TERM "jackd"; then
    # A jackd that died badly leaves its entry in JACK's shared registry;
    # a clean start and stop of the same name clears it.
    start_jackd
    wait_jack "$jackd_pid" && stop "$jackd_pid" TERM "jackd (clearing its registry entry)"
  fi
  rm -rf "$logs"
}

if ! jack_lsp >/dev/null 2>&1; then
  start_jackd
  echo "No JACK server \"$server\" is running: started one with the dummy driver (48 kHz, 256 frames), pid $jackd_pid."
  if ! wait_jack "$jackd_pid"; then
    echo "jackd did not start:"; cat "$logs/jackd.log"
    cleanup; exit 1
  fi
else
  echo "Using the running JACK server \"$server\"."
fi

if [ -z "${DISPLAY:-}" ]; then
  n=77
  while :; do
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    apart Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    i=0
    until xdpyinfo -display ":$n" >/dev/null 2>&1 || ! alive $xvfb_pid || [ $i -gt 100 ]; do
      sleep 0.1; i=$((i + 1))
    done
    xdpyinfo -display ":$n" >/dev/null 2>&1 && break
    # Taken by a server that started meanwhile: the next number.
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=
    n=$((n + 1))
    [ $n -gt 120 ] && { echo "No virtual X display could be started."; cleanup; exit 1; }
  done
  export DISPLAY=":$n"
  echo "No X display: started a virtual one, Xvfb $DISPLAY, pid $xvfb_pid."
  echo "  To look at it: x11vnc -display $DISPLAY -localhost, then a VNC viewer on localhost:5900;"
  echo "  or take a picture: xwd -display $DISPLAY -root | convert xwd:- window.png"
fi

# JACK numbers a second client of a taken name (vomra-tarn-01): the demo
# client waits for one that is not among those already there.
before=$(jack_lsp 2>/dev/null | sed -n 's/:in_1$//p')
"$prog" "$@" &
prog_pid=$!
"$demo" -c "$name" -x "$before" &
demo_pid=$!
echo "Started $prog $* on display $DISPLAY, pid $prog_pid. Ctrl-C stops everything started here."
echo "Its ports are $name:in_N and $name:out_N; to listen on a real sound card:"
echo "  jack_connect $name:out_1 system:playback_1   (the test signal is loud)"

started=$(date +%s)
while alive "$prog_pid" && [ -z "$interrupted" ]; do
  if [ "$seconds" -gt 0 ] && [ $(($(date +%s) - started)) -ge "$seconds" ]; then
    echo "The demo ran for $seconds s; stopping."
    break
  fi
  sleep 0.2
done
[ -n "$interrupted" ] && echo "Interrupted; stopping."
cleanup
exit $prog_status

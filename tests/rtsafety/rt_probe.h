// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Counts heap and synchronisation calls made from inside a JACK process
// callback. Linked into a test binary, it replaces the allocator entry
// points, the pthread and semaphore waits and jack_set_process_callback
// for the whole process; each replacement forwards to the real function.
// A callback registered while wrapping is on runs inside a frame that
// marks its thread, and only calls made in that frame while counting is
// on are counted.

#ifndef VOMRA_TESTS_RT_PROBE_H
#define VOMRA_TESTS_RT_PROBE_H

#include <string>

namespace rtprobe {

struct Counts
{
    long periods = 0;     // wrapped callbacks run while counting
    long frames = 0;      // their frames
    long heap = 0;        // allocations and frees
    long sync = 0;        // lock, wait and wake-up calls
    std::string first;    // first counted call: "name from library+offset"
};

// False when the binary was built with a sanitizer that replaces the
// allocator itself; the probe is then left out.
bool available();
// The next jack_set_process_callback calls are wrapped while on.
void wrap_registrations(bool on);
void counting(bool on);
// Runs fn(arg) on this thread as a callback of `frames` frames, counted as
// a wrapped one is: a plugin's run() called from a host's audio thread.
void as_callback(void (*fn)(void *), void *arg, long frames);
void reset();
Counts counts();

}  // namespace rtprobe

#endif

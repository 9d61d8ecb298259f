// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/stopsignal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

enum { CLOSED, ARMED, STOPPING };

// What the handler touches: a lock-free state and the pipe's write end.
std::atomic<int> state{CLOSED};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// Made once and never closed: a handler may run on another thread while an
// object goes away.
int wake[2] = {-1, -1};

void on_signal(int)
{
    int armed = ARMED;
    if (!state.compare_exchange_strong(armed, STOPPING)) return;
    const int saved = errno;
    const char byte = 1;
    if (write(wake[1], &byte, 1) < 0) {
        // Non-blocking, and the pipe is empty: nothing to do if it failed.
    }
    errno = saved;
}

void drain()
{
    char bytes[16];
    while (wake[0] >= 0 && read(wake[0], bytes, sizeof(bytes)) > 0) {
    }
}

}  // namespace

StopSignal::StopSignal()
{
    if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    drain();
    state.store(ARMED);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The rest of the program (Xlib, liblo, libjack) need not see EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

StopSignal::~StopSignal()
{
    if (state.exchange(CLOSED) == ARMED) {
        const char byte = 0;
        if (write(wake[1], &byte, 1) < 0) {
            // Then the thread was never started.
        }
    }
    thr_join();
}

bool StopSignal::requested() const
{
    return state.load() == STOPPING;
}

int StopSignal::fd() const
{
    return wake[0];
}

void StopSignal::deliver(Edest *dest, unsigned ev)
{
    _dest = dest;
    _ev = ev;
    // Without a thread the main loop still sees the flag between events.
    if (wake[0] < 0 || thr_start(0, 0) != 0) {
        if (requested()) dest->put_event(ev, 1u);
    }
}

// The byte is left in the pipe: whoever polls it later sees it too.
void StopSignal::thread_body()
{
    struct pollfd p = {wake[0], POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    if (requested()) _dest->put_event(_ev, 1u);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's own event controller, with or without a window: the main
// thread waits on it for X input, OSC input, the session manager and the
// stop, and it gives the 50 ms tick on which the meter is taken and the
// session looked after.

#ifndef VOMRA_APP_MAINLOOP_H
#define VOMRA_APP_MAINLOOP_H

#include "audio/events.h"
#include "platform/quillo.h"

class Mainloop : public A_thread
{
public:
    enum { TICK_US = 50000, FIRST_TICK_US = 500000 };

    // The first tick is due half a second from now, when the window (built
    // next) has settled, as its meter has always begun; then one a tick.
    Mainloop();
    virtual void thread_body() override {}

    // The next event, or EVT_TIMEOUT when a tick is due, the next one a
    // tick after it (not after now: a late thread catches up, and the
    // meter keeps its rate).
    int run_step();

    // Milliseconds on the clock of the ticks.
    static double now_ms();

};

#endif

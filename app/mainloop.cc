// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/mainloop.h"

Mainloop::Mainloop() : A_thread("Main")
{
    set_time(nullptr);
    inc_time(FIRST_TICK_US);
}

int Mainloop::run_step()
{
    int ev = get_event_timed(0xffffffff);
    // Only a timeout moves the deadline; an event that comes earlier leaves the pending tick where
    // it was.
    if (ev == EVT_TIMEOUT) inc_time(TICK_US);
    return ev;
}

double Mainloop::now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 500000000 ns give 2500 ms.
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

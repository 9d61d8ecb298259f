// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The orderly stop on SIGINT and SIGTERM, from the first line of the
// program on. The handler only sets a flag and writes a byte to a pipe;
// whatever the program waits for at that moment wakes up on the pipe: a
// wait of its own polls it, and once the main loop runs, a thread of this
// object puts the stop event into the loop's controller. A further signal
// of either kind has no effect.

#ifndef VOMRA_APP_STOPSIGNAL_H
#define VOMRA_APP_STOPSIGNAL_H

#include "platform/quillo.h"

class StopSignal : public P_thread
{
public:
    // Installs the handlers. One object at a time in a process.
    StopSignal();
    // Ends the thread. Signals that come later are ignored.
    virtual ~StopSignal();

    // True once a stop has been asked for.
    bool requested() const;
    // Becomes readable when a stop is asked for (and stays so): for poll().
    int fd() const;
    // From now on a stop puts event ev into dest, at once if one has been
    // asked for already.
    void deliver(Edest *dest, unsigned ev);

    virtual void thread_body() override;

private:
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    Edest *_dest = nullptr;
    unsigned _ev = 0;
};

#endif

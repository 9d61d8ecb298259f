// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The three control values (input gain, threshold, release), each on a
// step of its knob, and what is told of a change: the limiter, then every
// listener (the window's knobs, a remote, the session). They stand without
// a window, so that a program without one is driven the same way.
// Main thread only.

#ifndef VOMRA_GUI_CONTROLS_H
#define VOMRA_GUI_CONTROLS_H

#include <vector>

#include "gui/knobsettings.h"
#include "gui/limiterlink.h"

class Controls
{
public:
    class Listener
    {
    public:
        virtual ~Listener() {}
        // Knob k has moved to v, in the knob's unit (dB, dB, seconds).
        virtual void on_control(int k, double v) = 0;
    };

    // Starts from the settings the limiter runs with, on the knobs'
    // steps, and sends nothing. Owns link.
    explicit Controls(LimiterLink *link);
    ~Controls();

    double value(int k) const { return values[k]; }
    LimiterLink *link() const { return lk; }

    // Puts v, in knob k's unit, on the step of that knob nearest to it
    // (the ends for values beyond them), as turning the knob there would.
    // When the step changes, the limiter gets the new value, then every
    // listener. False, changing nothing, for no such knob, for a value
    // that is no number and for the step it is on already.
    bool set(int k, double v);
    // The same for a value the limiter has already (a plugin host's
    // port): only the listeners hear of it.
    bool assign(int k, double v);

    // Not from within on_control.
    void add_listener(Listener *l);
    void remove_listener(Listener *l);

private:
    Controls(const Controls &) = delete;
    Controls &operator=(const Controls &) = delete;

    bool move(int k, double v, bool to_limiter);

    LimiterLink *lk;
    double values[N_KNOBS];
    std::vector<Listener *> listeners;
};

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/controls.h"

#include <math.h>

#include <algorithm>

Controls::Controls(LimiterLink *link) : lk(link)
{
    const JclientSettings s = lk->start_settings();
    const double start[N_KNOBS] = {s.gain_db, s.threshold_db, s.release_s};
    // Rounded the same way as in move(), so that its exact comparison holds from the first change
    // on.
    for (int k = 0; k < N_KNOBS; k++) values[k] = knob_value_near(k, start[k]);
}

Controls::~Controls()
{
    delete lk;
}

bool Controls::set(int k, double v)
{
    return move(k, v, true);
}

bool Controls::assign(int k, double v)
{
    return move(k, v, false);
}

// The limiter takes single precision, as the knobs have always passed it.
bool Controls::move(int k, double v, bool to_limiter)
{
    // Checked first, because k indexes both the knob ranges and values.
    if (k < 0 || k >= N_KNOBS || isnan(v)) return false;
    const double step = knob_value_near(k, v);
    // Equal steps come out as identical doubles, so == is enough: with the threshold at 0 dB, a
    // request for 5 lands on 0 again and stops here.
    if (step == values[k]) return false;
    // Stored before anyone is told, so a listener calling value(k) reads the new step.
    values[k] = step;
    if (to_limiter) {
        switch (k) {
        case KNOB_INPUT: lk->set_gain_db((float) step); break;
        case KNOB_THRESHOLD: lk->set_limit_db((float) step); break;
        case KNOB_RELEASE: lk->set_recovery((float) step); break;
        }
    }
    // Adding or removing a listener during this loop would invalidate its iterators.
    for (Listener *l : listeners) l->on_control(k, step);
    return true;
}

void Controls::add_listener(Listener *l)
{
    if (std::find(listeners.begin(), listeners.end(), l) == listeners.end()) listeners.push_back(l);
}

void Controls::remove_listener(Listener *l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

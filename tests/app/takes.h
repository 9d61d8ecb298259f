// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Audio through the program from its first frame, against what a fresh
// limiter set up with the same settings gives: how the tests see which
// settings the program started with.

#ifndef VOMRA_TESTS_APP_TAKES_H
#define VOMRA_TESTS_APP_TAKES_H

#include <stddef.h>

#include <string>
#include <vector>

// GoogleTest and Xlib, in the order they need.
#include "tests/support/support.h"

namespace takes {

const unsigned RATE = 48000;

struct Settings
{
    float gain_db;
    float threshold_db;
    float release_s;
    bool true_peak = false;
    bool auto_release = false;
};

const Settings DEFAULTS = {0.0f, 0.0f, 0.01f};

// The release knob's value at a step: exp(ln(0.001f) * (1 - step / 90)).
float release_at(int step);

// What the program must put out for in from its start: the input gain and
// a fresh limiter set up with the settings, in periods of 256 frames.
std::vector<float> expected(const Settings &s, const std::vector<float> &in, size_t frames);

// The first frame at which the output differs from want, or -1. The
// output may come back a whole period late (the test's client both plays
// into the program and records from it); it is aligned on its onset first.
long first_difference(const std::vector<float> &got, const std::vector<float> &want);

// The largest difference after the same alignment; infinite when the two
// cannot be aligned.
float largest_difference(const std::vector<float> &got, const std::vector<float> &want);

float peak(const std::vector<float> &v);

// Full scale, then 14 dB lower, so that the release shows in how the gain
// comes back.
std::vector<float> probe();

// What comes back of in through the client of that name on the server,
// the first frames of a take and one period more. A take of silence goes
// first: a period already under way when the connections were made would
// play the take's start into nothing, and 9600 frames are six gain ramps,
// after which every knob change has been taken up and the gain stands
// still.
// Drags knob k of the window by dx pixels, one at a time as a hand
// would, then takes the pointer away; once the window is on the screen.
void drag(Display *d, Window w, int k, int dx);

// The pixels of the three value texts and the three knobs of the window;
// empty while it is not on the screen.
std::vector<unsigned long> shown(Display *d, Window w);

std::vector<float> play_through(const std::string &server, const std::string &client,
                                const std::vector<float> &in, size_t frames);

}  // namespace takes

#endif

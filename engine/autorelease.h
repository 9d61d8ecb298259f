// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The limiter's automatic release: a second hold on the gains that the
// subdivisions' peaks call for, whose length follows the signal's period.
//
// A fixed hold as long as the look-ahead lets the gain rise between the
// crests of a low note and fall again at the next one: the gain ripples at
// twice the note's frequency, which is distortion. Here the crests are
// found (the subdivisions within 0.5 dB of the deepest reduction of the
// last hold_max, about 31 ms), the time from one crest to the next is
// measured, and the hold reaches a quarter further back than the longest
// such time of the last 50 ms, up to 25 ms (a 20 Hz note): every window then
// holds a crest, and on a held note the gain stays where the crests put it. After a transient, or
// where the crests come more often than the look-ahead is long, the hold is
// the look-ahead's and the gain recovers at the release rate.
//
// What the hold gives rises only when the gains it holds rise by more than
// 0.05 dB: the crests of a steady tone that falls between the samples read a
// little differently from one to the next, and the gain would follow them.
// It is never above the gains of its window, so the ceiling holds as it
// does without it.
#ifndef VOMRA_ENGINE_AUTORELEASE_H
#define VOMRA_ENGINE_AUTORELEASE_H

#include <stdint.h>

class Autorelease
{
public:
    static constexpr int SIZE = 512;  // subdivisions the hold can cover, a power of two
    static constexpr int STARTS = 16; // crests remembered

    // For subdivisions of sub_len samples at rate; the hold is never shorter
    // than shortest subdivisions (the look-ahead's hold).
    void setup(float rate, int sub_len, int shortest);
    // Forgets the signal: as after setup.
    void reset();
    // Takes the gain that the next subdivision's peak calls for and returns
    // the held gain, at most the smallest of the last `hold` gains fed.
    float feed(float g);

    int hold_min;     // subdivisions
    int hold_max;
    int period_max;   // longest time from crest to crest that counts
    int horizon;      // how long a crest-to-crest time counts
    int hold;         // the hold's length now
    uint32_t now;     // subdivisions fed, modulo 2^32
    // The candidate minima of the last hold_max gains, oldest first, each
    // lower than the ones before it: a ring of `count` entries from `head`.
    int head;
    int count;
    int first;        // the oldest entry in the hold's window
    uint32_t when[SIZE];
    float level[SIZE];
    float held;       // what feed() gave last
    bool at_crest;    // the last subdivision was a crest's
    int start_pos;    // where the next crest's start goes
    int starts_known;
    uint32_t starts[STARTS];

private:
    void crest_started();
    int window_start() const;
};

#endif

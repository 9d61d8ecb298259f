// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/autorelease.h"

#include <algorithm>
#include <cmath>

namespace {

// A subdivision within 0.5 dB of the deepest gain of the last hold_max is a
// crest's: the top of a low tone's crest spans several, the crest of a 1 kHz
// tone one of the three a half-cycle has at 48 kHz (the others read 1.25 dB
// lower).
constexpr float CREST = 1.0592537f;   // 10^(0.5 / 20)
// The held gain follows a rise of the gains it holds beyond 0.05 dB.
constexpr float SETTLE = 1.0057731f;  // 10^(0.05 / 20)
constexpr float PERIOD_MAX_S = 0.025f;

}  // namespace

void Autorelease::setup(float rate, int sub_len, int shortest)
{
    period_max = static_cast<int>(ceilf(PERIOD_MAX_S * rate / static_cast<float>(sub_len)));
    hold_max = std::min(period_max + period_max / 4 + 2, SIZE - 1);
    hold_min = std::min(std::max(shortest, 1), hold_max);
    horizon = 2 * period_max;
    reset();
}

void Autorelease::reset()
{
    hold = hold_min;
    now = 0;
    head = 0;
    count = 0;
    first = 0;
    held = 1.0f;
    at_crest = false;
    start_pos = 0;
    starts_known = 0;
}

// Where the hold's window starts among the entries, from scratch: they are
// in the order they came, so a binary search finds the oldest still in it.
int Autorelease::window_start() const
{
    int lo = 0, hi = count - 1;  // the newest is always in
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (now - when[(head + mid) & (SIZE - 1)] < static_cast<uint32_t>(hold)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// The entries are the candidate minima of the last hold_max gains, oldest
// first, each lower than the ones before it: a new gain ends the hopes of
// every one that is not lower than it. An equal gain takes the older one's
// place and holds longer. The oldest is the smallest of them all, the
// reference that a crest is measured against: a shorter window would take
// the level between two crests for a crest once the last crest has left it.
// The hold's window starts at entry `first`, which only moves on while the
// hold keeps its length or shortens.
float Autorelease::feed(float g)
{
    constexpr int MASK = SIZE - 1;
    ++now;
    while (count > 0 && !(level[(head + count - 1) & MASK] < g)) --count;
    const int at = (head + count) & MASK;
    when[at] = now;
    level[at] = g;
    ++count;
    first = std::min(first, count - 1);
    while (now - when[head] >= static_cast<uint32_t>(hold_max)) {
        head = (head + 1) & MASK;
        --count;
        --first;
    }
    first = std::max(first, 0);
    const bool crest = g < 1.0f && g <= level[head] * CREST;
    if (crest && !at_crest) {
        crest_started();
        first = window_start();
    }
    at_crest = crest;
    while (now - when[(head + first) & MASK] >= static_cast<uint32_t>(hold)) ++first;
    const float m = level[(head + first) & MASK];
    if (m < held || m > held * SETTLE) held = m;
    return held;
}

// The hold reaches a quarter further back than the longest time from one
// crest's start to the next among the recent crests, and two subdivisions
// more for where a crest's top reads its deepest. A longer time ends what
// counts: the crests before it belong to other notes.
void Autorelease::crest_started()
{
    starts[start_pos] = now;
    start_pos = (start_pos + 1) % STARTS;
    starts_known = std::min(starts_known + 1, STARTS);
    uint32_t longest = 0;
    for (int k = 1; k < starts_known; ++k) {
        const uint32_t later = starts[(start_pos - k + STARTS) % STARTS];
        const uint32_t earlier = starts[(start_pos - k - 1 + STARTS) % STARTS];
        if (now - later > static_cast<uint32_t>(horizon)) break;
        const uint32_t gap = later - earlier;
        if (gap > static_cast<uint32_t>(period_max)) break;
        longest = std::max(longest, gap);
    }
    const int want = static_cast<int>(longest + longest / 4) + 2;
    hold = longest == 0 ? hold_min : std::min(std::max(want, hold_min), hold_max);
}

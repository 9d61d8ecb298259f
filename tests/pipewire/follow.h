// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What the PipeWire tests share: following a recording through the cycles
// a loaded machine skips.
#ifndef VOMRA_TESTS_PIPEWIRE_FOLLOW_H
#define VOMRA_TESTS_PIPEWIRE_FOLLOW_H

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace vt_pw {

// How a recording follows what was played. PipeWire's dummy driver runs on
// a timer and does not wait for late clients: on a loaded machine a client
// now and then misses a cycle (a bare passthrough client too), or the next
// cycle starts while one is still writing. The stream then jumps by a whole
// quantum, or silence stands in for what was not written in time (a whole
// quantum, or its end: 64 zeros seen where a late player had not written
// the last 64 frames the limiter delays). Between such skips every sample
// must be the one played, and the signals played are never exactly 0.
struct Follow
{
    size_t reached = 0;   // how far into play the recording got
    size_t wrong = 0;     // samples that are none of them
    size_t skips = 0;     // jumps of whole quanta and runs of silence
};

inline Follow follow(const std::vector<float> &play, const std::vector<float> &rec, size_t at)
{
    const long QUANTUM = 256;  // the tests' PipeWire runs no other
    Follow f;
    auto same_run = [&](size_t r, long p) {
        for (int k = 0; k < 8; k++)
            if (p + k < 0 || p + k >= (long) play.size() || r + k >= rec.size() ||
                rec[r + k] != play[p + k])
                return false;
        return true;
    };
    long p = 0;
    for (size_t r = at; r < rec.size() && p < (long) play.size(); r++, p++) {
        if (rec[r] == play[p]) continue;
        if (rec[r] == 0.0f && play[p] != 0.0f) {
            // Silence up to the end of the recorder's cycle at most.
            size_t end = std::min(rec.size(), (r / QUANTUM + 1) * (size_t) QUANTUM), n = 0;
            while (r + n < end && rec[r + n] == 0.0f) n++;
            f.skips++;
            r += n - 1;
            p += n - 1;
            continue;
        }
        long jump = 0;
        for (long q = -4; q <= 4 && !jump; q++)
            if (q && same_run(r, p + q * QUANTUM)) jump = q * QUANTUM;
        if (jump) {
            f.skips++;
            p += jump;
        } else {
            f.wrong++;
        }
    }
    f.reached = (size_t) std::max(p, 0L);
    return f;
}

// The most skips a take of `frames` may show. They measure PipeWire and the
// machine, not the program: 2 in a take of 93 cycles were seen on an idle
// machine and 11 beside two other tests on two cores, and none was
// reported to the clients as an xrun (one skip also shows as up to three
// jumps). What the count must catch is a program that stops passing audio,
// which turns every cycle after it into a skip: one that stops in the first
// half of the take shows more than half.
inline size_t skip_limit(size_t frames)
{
    return frames / 256 / 2;
}

// Deterministic noise of the given peak, never exactly 0 (the onset of a
// take must be visible in the recording).
inline std::vector<float> noise(float peak, size_t frames, uint32_t seed)
{
    std::vector<float> v(frames);
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        float u = (float) (seed >> 8) / (float) (1u << 24);  // [0, 1)
        x = peak * (2.0f * u - 1.0f);
        if (x == 0.0f) x = peak * 0.5f;
    }
    return v;
}

}  // namespace vt_pw

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "engine/gainramp.h"

#include <math.h>
#include <string.h>

void Gainramp::setup(uint32_t rate)
{
    // Below 30 Hz a ramp of rate / 30 frames would be empty and the chunk
    // loop could not advance.
    ramp_length = rate >= 30 ? (int32_t) (rate / 30) : 1;
    ramp_left = 0;
}

void Gainramp::reset(float gain)
{
    gain_target.store(gain, std::memory_order_relaxed);
    gain_now = gain;
    gain_step = 0.0f;
    ramp_left = 0;
}

void Gainramp::set_gain_db(float db)
{
    set_target(exp2f(db * 0.1660964f));
}

int Gainramp::next_chunk(int remaining)
{
    if (ramp_left == 0) {
        // The target is looked at only here, once a ramp length, so a new
        // one is reached along a straight line over exactly one ramp.
        float target = gain_target.load(std::memory_order_relaxed);
        float d = target - gain_now;
        if (fabsf(d) >= 1e-6f) {
            gain_step = d / (float) ramp_length;
        } else {
            gain_now = target;
            gain_step = 0.0f;
        }
        ramp_left = ramp_length;
    }
    int k = ramp_left < remaining ? ramp_left : remaining;
    ramp_left -= k;
    return k;
}

// Sample j of the chunk gets gain_now + (j + 1) * gain_step, the same on
// every channel.
void Gainramp::apply(const float *const *in, float *const *out, int channels, int k)
{
    const float step = gain_step;
    if (step == 0.0f) {
        // Between ramps every sum gives the first one again, so the
        // products are the same as below; this loop is free to vectorise.
        // At unity, the usual setting, a copy gives the same samples
        // (only a signalling NaN keeps its bits, and the limiter takes any
        // NaN as silence) and costs less.
        const float g = gain_now + step;
        if (g == 1.0f) {
            for (int c = 0; c < channels; c++)
                if (out[c] != in[c]) memmove(out[c], in[c], (size_t) k * sizeof(float));
            gain_now = g;
            return;
        }
        for (int c = 0; c < channels; c++) {
            const float *src = in[c];
            float *dst = out[c];
            for (int j = 0; j < k; j++) dst[j] = src[j] * g;
        }
        gain_now = g;
        return;
    }
    float g = gain_now;
    for (int c = 0; c < channels; c++) {
        const float *src = in[c];
        float *dst = out[c];
        g = gain_now;
        for (int j = 0; j < k; j++) {
            g = g + step;
            dst[j] = src[j] * g;
        }
    }
    gain_now = g;
}

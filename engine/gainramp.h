// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The input gain in front of the limiter: it moves towards its target along
// linear ramps of 1/30 s, and a block of audio is cut into chunks wherever a
// ramp ends, so that the limiter runs once per chunk. The JACK client and
// the LV2 plugin both drive the limiter through this class.
#ifndef VOMRA_ENGINE_GAINRAMP_H
#define VOMRA_ENGINE_GAINRAMP_H

#include <stdint.h>

#include <atomic>

// set_target() and set_gain_db() may be called from another thread while
// the audio thread runs next_chunk() and apply(); setup() and reset() never
// are.
class Gainramp
{
public:
    Gainramp() : ramp_length(0), ramp_left(0), gain_target(1.0f), gain_now(1.0f), gain_step(0.0f) {}

    // Ramps of rate / 30 frames; the next chunk looks at the target first.
    void setup(uint32_t rate);
    // Gain and target both at `gain`, no ramp running.
    void reset(float gain);
    void set_target(float gain) { gain_target.store(gain, std::memory_order_relaxed); }
    // 10^(db/20), in single precision as exp2f(db * 0.1660964).
    void set_gain_db(float db);

    // The length of the next chunk of a block with `remaining` frames left:
    // up to the end of the ramp, where a new one starts towards the target
    // as it is then. The caller applies exactly that many frames next.
    int next_chunk(int remaining);
    // out[c][j] = in[c][j] x gain for the chunk's k frames of each channel;
    // the gain moves before every frame. in and out may be the same buffers.
    void apply(const float *const *in, float *const *out, int channels, int k);

    int length() const { return ramp_length; }
    float gain() const { return gain_now; }

private:
    int32_t ramp_length;
    int32_t ramp_left;  // frames until the next look at the target
    std::atomic<float> gain_target;
    float gain_now;
    float gain_step;
};

#endif

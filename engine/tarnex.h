// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The limiter engine: a look-ahead peak limiter for up to 16 channels that
// share one gain, and the running-minimum filter that holds its gains.
#ifndef VOMRA_ENGINE_TARNEX_H
#define VOMRA_ENGINE_TARNEX_H

#include <atomic>

#include "engine/autorelease.h"
#include "engine/tpinterp.h"

// Minimum of the last hold_len values fed; constant time per value except
// when the held minimum leaves the window and the window is rescanned.
// A fresh filter behaves as if it had been fed 1.0 for the whole ring.
class Runmin
{
public:
    static constexpr int SIZE = 32;

    void init(int hlen);
    float feed(float x);

    int hold_len;
    int hold_count;
    int write_index;
    float held_min;
    float ring[SIZE];
};

// Delays every channel by at least 1.2 ms and multiplies all of them by one
// gain, pulled down ahead of each peak so that it leaves the delay at the
// threshold. Works in place on the caller's buffers.
//
// run() belongs to the audio thread. set_limit_db(), set_recovery(),
// set_auto_release() and take_meter() may be called from another thread
// while run() is active; setup() and teardown() never are.
class Tarnex
{
public:
    static constexpr int MAX_CHANNELS = 16;

    // The vector code that run() takes. sse2: SSE2 names, which SIMDe turns
    // into NEON or plain C off x86-64; avx2: on x86-64 processors that have
    // it, the same arithmetic on twice the lanes. Both give the same bits.
    // setup() takes avx2 where the processor has it, unless the environment
    // variable VOMRA_ENGINE says "sse2".
    enum class Path { sse2, avx2 };
    static bool has_path(Path p);

    Tarnex();
    ~Tarnex();

    // In true-peak mode the fast path takes its peaks over the signal
    // reconstructed between the samples, and the delay grows by what the
    // reconstruction needs to look ahead, in whole subdivisions.
    void setup(int channels, float rate, float threshold_db, float release_s,
               bool true_peak = false);
    void teardown();
    bool is_ready() const { return ready != 0; }
    void set_limit_db(float threshold_db);
    void set_recovery(float release_s);
    // The automatic release (engine/autorelease.h): off until turned on,
    // and kept by setup(); while off the engine computes exactly what it
    // does without it. Taken up at the next run().
    void set_auto_release(bool on);
    void run(int frames, float *const *data);
    void take_meter(float &peak, float &gmax, float &gmin);
    // Another path from the next run() on, for tests and comparisons; the
    // running state is the same on every path. False, and nothing changed,
    // where the processor lacks it.
    bool use_path(Path p);

    // The engine's state, open for inspection; only the engine writes it.
    // Fields that neither the constructor nor setup() mention are left
    // uninitialised until setup().
    int ready;
    float sample_rate;
    int channel_count;
    int sub_len;
    int subs_per_slow;
    int look_subs;
    int slow_hold;
    int delay_len;
    int line_size;
    int line_mask;
    int read_pos;
    float *delay_lines[MAX_CHANNELS];
    int sub_left;
    int slow_left;
    std::atomic<float> limit_scale;
    float peak_full;
    float peak_low;
    float lp_coef;
    float fast_coef;
    float slow_coef;
    std::atomic<float> release_coef;
    float smooth_fast;
    float smooth_slow;
    float gain;
    float lp_state[MAX_CHANNELS];
    std::atomic<bool> meter_reset;
    std::atomic<float> meter_peak;
    std::atomic<float> meter_gmax;
    std::atomic<float> meter_gmin;
    Runmin hold_fast;
    Runmin hold_slow;
    int true_peak;     // 1 in true-peak mode
    Tpinterp tp_interp;
    std::atomic<bool> auto_release;
    bool auto_running;  // auto_hold has been fed since it was last reset
    Autorelease auto_hold;
    Path path;
};

#endif

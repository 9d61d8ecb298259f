// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program's audio path without JACK: the engine and the input-gain
// ramp driven period by period as the JACK client drives them, with the
// knobs set between periods. What the plugins must equal bit for bit.
#ifndef VOMRA_TESTS_LV2_PROGRAM_PATH_H
#define VOMRA_TESTS_LV2_PROGRAM_PATH_H

#include <math.h>
#include <string.h>

#include <vector>

#include "engine/gainramp.h"
#include "engine/tarnex.h"

namespace vt_lv2 {

struct ProgramPath
{
    int channels;
    Gainramp ramp;
    Tarnex engine;
    std::vector<std::vector<float>> work;

    // A program started with the input gain at input_db.
    ProgramPath(int ch, uint32_t rate, float input_db, bool true_peak = false) : channels(ch)
    {
        ramp.setup(rate);
        ramp.reset(exp2f(input_db * 0.1660964f));
        work.assign(ch, std::vector<float>(ramp.length()));
        engine.setup(ch, (float) rate, 0.0f, 0.01f, true_peak);
    }

    // The knobs: dB, dB, and the release in ms as the plugin takes it.
    void knobs(float input_db, float threshold_db, float release_ms)
    {
        ramp.set_gain_db(input_db);
        engine.set_limit_db(threshold_db);
        engine.set_recovery(release_ms / 1000.0f);
    }

    void auto_release(bool on) { engine.set_auto_release(on); }

    // One JACK period.
    void period(const float *const *in_bufs, float *const *out_bufs, int nframes)
    {
        const float *in[Tarnex::MAX_CHANNELS];
        float *out[Tarnex::MAX_CHANNELS], *w[Tarnex::MAX_CHANNELS];
        for (int c = 0; c < channels; c++) {
            in[c] = in_bufs[c];
            out[c] = out_bufs[c];
            w[c] = work[c].data();
        }
        int remaining = nframes;
        while (remaining > 0) {
            int k = ramp.next_chunk(remaining);
            ramp.apply(in, w, channels, k);
            engine.run(k, w);
            for (int c = 0; c < channels; c++) {
                memcpy(out[c], w[c], (size_t) k * sizeof(float));
                in[c] += k;
                out[c] += k;
            }
            remaining -= k;
        }
    }

    // The meter's lowest gain since the last take, as dB of reduction.
    float take_reduction()
    {
        float peak, gmax, gmin;
        engine.take_meter(peak, gmax, gmin);
        return gmin < 1.0f ? -20.0f * log10f(gmin) : 0.0f;
    }
};

}  // namespace vt_lv2

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A plain, unoptimised reading of the limiter, one channel and one sample at
// a time, for the engine to be compared with bit for bit. It is written on
// its own on purpose: no code is shared with the engine.
#ifndef VOMRA_TESTS_ENGINE_REFERENCE_H
#define VOMRA_TESTS_ENGINE_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace ref {

// Turns blocks of samples into limited output in place: Limiter delays every channel, measures
// peaks over short subdivisions and multiplies the delayed samples by one gain shared by all
// channels. Hold keeps the lowest target gain over a sliding window, so that the gain stays down
// until a peak has come out of the delay. setup has to run first, since it sizes the lines and
// derives the coefficients; run then carries its state from call to call. take_meter reads what
// the last run stored and has the next run open a new range.
struct Hold
{
    int len = 0;
    int count = 0;
    int next = 0;
    float min = 1.0f;
    float ring[32];

    void init(int n)
    {
        len = n;
        count = n;
        next = 0;
        min = 1.0f;
        for (int i = 0; i < 32; ++i) ring[i] = 1.0f;
    }

    // count is the number of feeds until the current minimum leaves the window. A value equal to
    // the minimum restarts the count at len, and the ring is searched again when the count reaches
    // 0.
    float feed(float x)
    {
        ring[next] = x;
        if (x <= min) {
            min = x;
            count = len;
        } else {
            count = count - 1;
            if (count == 0) {
                min = x;
                count = len;
                for (int j = 1; j <= len - 1; ++j) {
                    // Goes from the oldest value still in the window towards the newest. The one
                    // at j leaves after j more feeds, hence the new count. With next 0, len 4 and
                    // j 1 the index is -3 & 31 = 29.
                    float v = ring[(next + j - len) & 31];
                    if (v < min) {
                        min = v;
                        count = j;
                    }
                }
            }
        }
        next = (next + 1) & 31;
        return min;
    }
};

struct Limiter
{
    float rate = 0;
    int nch = 0;
    int sub = 0;
    int looks = 0;
    int delay = 0;
    int size = 0;
    int rpos = 0;
    std::vector<std::vector<float>> lines;
    int subleft = 0;
    int slowleft = 0;
    float scale = 0;
    float pfull = 0;
    float plow = 0;
    float lpc = 0;
    float fastc = 0;
    float slowc = 0;
    float relc = 0;
    float sfast = 1;
    float sslow = 1;
    float g = 1;
    std::vector<float> lp;
    std::vector<float *> p;
    bool reset = false;
    float mpeak = 0;
    float mgmax = 1;
    float mgmin = 1;
    Hold hfast;
    Hold hslow;

    // sub_override replaces the subdivision length that the rate gives; it
    // stands for rates where the engine has to choose longer subdivisions.
    void setup(int channels, float r, float thr_db, float rel_s, int sub_override = 0)
    {
        rate = r;
        nch = channels < 16 ? channels : 16;
        if (r > 130000) sub = 32;
        else if (r > 65000) sub = 16;
        else sub = 8;
        if (sub_override) sub = sub_override;
        float prod = 0.0012f * r;
        float quot = prod / (float)sub;
        looks = (int)ceilf(quot);
        delay = sub * looks;
        // A power of two lets indices wrap with a mask. The line must hold delay + sub frames,
        // because run writes a whole chunk before reading it: 64 + 8 = 72 at 48 kHz, so 128.
        size = 64;
        while (size < delay + sub) size = size * 2;
        rpos = 0;
        lines.assign(nch > 0 ? nch : 0, std::vector<float>(size, 0.0f));
        set_limit_db(thr_db);
        set_recovery(rel_s);
        hfast.init(looks + 1);
        hslow.init(12);
        subleft = sub;
        slowleft = 8;
        pfull = 0;
        plow = 0;
        lpc = 3140.0f / r;
        fastc = 10.0f / (float)delay;
        slowc = 0.125f * fastc;
        lp.assign(nch > 0 ? nch : 0, 0.0f);
        sfast = 1;
        sslow = 1;
        g = 1;
        mgmax = 1;
        mgmin = 1;
    }

    void set_limit_db(float thr_db)
    {
        float e = thr_db * -0.1660964f;
        // The reciprocal of the threshold level: -6 dB gives about 1.995, and a peak times scale
        // is above 1 exactly when it needs reduction.
        scale = exp2f(e);
    }

    void set_recovery(float rel_s)
    {
        // Depends on rate, which setup therefore stores first. 0.01 s at 48 kHz gives a step of
        // 1/480.
        float t = rel_s * rate;
        relc = 1.0f / t;
    }

    void take_meter(float &peak, float &gmax, float &gmin)
    {
        peak = mpeak;
        gmax = mgmax;
        gmin = mgmin;
        reset = true;
    }

    void run(int frames, float *const *data)
    {
        // Kept between calls: allocating per block made sanitizer runs slow.
        p.assign(data, data + (nch > 0 ? nch : 0));
        float rpeak, rgmin, rgmax;
        if (reset) {
            reset = false;
            rpeak = 0;
            // The ends start crossed, and the first gain step then pulls them into order.
            rgmin = mgmax;
            rgmax = mgmin;
        } else {
            rpeak = mpeak;
            rgmin = mgmin;
            rgmax = mgmax;
        }
        int wpos = (rpos + delay) & (size - 1);
        float tfast = hfast.min;
        float tslow = hslow.min;
        int left = frames;
        while (left > 0) {
            // A chunk never passes the end of a subdivision, so the targets change between chunks
            // only.
            int k = std::min(subleft, left);
            for (int c = 0; c < nch; ++c) {
                float z = lp[c];
                for (int j = 0; j < k; ++j) {
                    float x = p[c][j];
                    lines[c][(wpos + j) & (size - 1)] = x;
                    // The tiny constant keeps z from decaying into denormals in silence. The
                    // grouping of the additions affects the last bits.
                    z = (z + 1e-20f) + (x - z) * lpc;
                    pfull = std::max(pfull, std::fabs(x));
                    plow = std::max(plow, std::fabs(z));
                }
                lp[c] = z;
            }
            subleft -= k;
            if (subleft == 0) {
                float v = scale * pfull;
                float gf = 1.0f;
                if (v > 1.0f) gf = 1.0f / v;
                tfast = hfast.feed(gf);
                rpeak = std::max(rpeak, v);
                subleft = sub;
                slowleft -= 1;
                if (slowleft == 0) {
                    float w = scale * plow;
                    float gs = 1.0f;
                    if (w > 1.0f) gs = 1.0f / w;
                    tslow = hslow.feed(gs);
                    slowleft = 8;
                    pfull = 0;
                    plow = 0;
                } else {
                    // plow is kept here, as it gathers over eight subdivisions.
                    pfull = 0;
                }
            }
            for (int i = 0; i < k; ++i) {
                sfast = (tfast - sfast) * fastc + sfast;
                sslow = (tslow - sslow) * slowc + sslow;
                float t = std::min(sfast, sslow);
                if (t >= g) g = (t - g) * relc + g;
                else g = (t - g) * fastc + g;
                for (int c = 0; c < nch; ++c) p[c][i] = lines[c][(rpos + i) & (size - 1)] * g;
                rgmax = std::max(rgmax, g);
                rgmin = std::min(rgmin, g);
            }
            for (int c = 0; c < nch; ++c) p[c] += k;
            wpos = (wpos + k) & (size - 1);
            rpos = (rpos + k) & (size - 1);
            left -= k;
        }
        mpeak = rpeak;
        mgmax = rgmax;
        mgmin = rgmin;
    }
};

} // namespace ref

#endif

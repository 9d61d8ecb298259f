// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Test signals and a side-by-side run of the engine and the plain reading.
#ifndef VOMRA_TESTS_ENGINE_HARNESS_H
#define VOMRA_TESTS_ENGINE_HARNESS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tarnex.h"
#include "tests/engine/reference.h"

namespace vt_engine {

using Signal = std::vector<std::vector<float>>; // [channel][frame]

inline uint32_t bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline std::string show(float x)
{
    std::ostringstream s;
    s.precision(9);
    s << x << " (0x" << std::hex << bits(x) << ")";
    return s.str();
}

inline ::testing::AssertionResult same_bits(const char *what, float got, float want)
{
    if (bits(got) == bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": got " << show(got) << ", want " << show(want);
}

inline ::testing::AssertionResult same_bits(const char *what, const float *got, const float *want,
                                            int n)
{
    for (int i = 0; i < n; ++i) {
        if (bits(got[i]) != bits(want[i])) {
            return ::testing::AssertionFailure() << what << " sample " << i << ": got "
                                                 << show(got[i]) << ", want " << show(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Something like music: partials under a slow envelope, noise bursts like
// drums, a few isolated spikes and short gaps of silence. amp scales it so
// that its peaks reach well above the thresholds under test.
inline Signal music(int channels, int frames, float rate, double amp, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::uniform_int_distribution<int> spike(0, 3000);
    const double pi2 = 6.283185307179586;
    Signal s(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        for (int n = 0; n < frames; ++n) {
            double t = n / static_cast<double>(rate);
            double env = 0.55 + 0.45 * std::sin(pi2 * 3.0 * t + c);
            double tone = 0.6 * std::sin(pi2 * 110.0 * (1.0 + 0.07 * c) * t)
                          + 0.3 * std::sin(pi2 * 440.0 * std::pow(1.01, c) * t)
                          + 0.1 * std::sin(pi2 * 3000.0 * t + c);
            double beat = std::fmod(t, 0.05);
            double drum = noise(gen) * std::exp(-beat * 200.0);
            double x = env * tone + 0.8 * drum;
            if (spike(gen) == 0) x = 1.5 * noise(gen);
            if (static_cast<long>(t / 0.02) % 7 == 3) x = 0.0;
            s[c][n] = static_cast<float>(amp * x);
        }
    }
    return s;
}

// The engine and the plain reading, fed the same blocks.
struct Twin
{
    Tarnex eng;
    ref::Limiter plain;

    void setup(int channels, float rate, float thr_db, float rel_s, int sub_override = 0)
    {
        eng.setup(channels, rate, thr_db, rel_s);
        plain.setup(channels, rate, thr_db, rel_s, sub_override);
    }

    void set_limit_db(float db)
    {
        eng.set_limit_db(db);
        plain.set_limit_db(db);
    }

    void set_recovery(float s)
    {
        eng.set_recovery(s);
        plain.set_recovery(s);
    }

    // Runs frames [pos, pos + frames) of the input through both, writes the
    // engine's output into out, and compares outputs and running state.
    // The buffers are kept from block to block: the sweeps run tens of
    // thousands of blocks, and under AddressSanitizer, which records a full
    // stack for every allocation, fresh ones took most of the time.
    ::testing::AssertionResult run(const Signal &in, int pos, int frames, Signal *out = nullptr)
    {
        const size_t nbuf = in.size();
        a.resize(nbuf);
        b.resize(nbuf);
        pa.resize(nbuf);
        pb.resize(nbuf);
        for (size_t c = 0; c < nbuf; ++c) {
            a[c].assign(in[c].begin() + pos, in[c].begin() + pos + frames);
            b[c].assign(a[c].begin(), a[c].end());
            pa[c] = a[c].data();
            pb[c] = b[c].data();
        }
        eng.run(frames, pa.data());
        plain.run(frames, pb.data());
        for (size_t c = 0; c < nbuf; ++c) {
            auto r = same_bits("output", a[c].data(), b[c].data(), frames);
            if (!r) return r << " (channel " << c << ")";
            if (out) std::copy(a[c].begin(), a[c].end(), (*out)[c].begin() + pos);
        }
        return same_state();
    }

    Signal a, b;
    std::vector<float *> pa, pb;

    ::testing::AssertionResult same_state()
    {
        struct
        {
            const char *what;
            float got, want;
        } f[] = {
            {"gain", eng.gain, plain.g},
            {"smooth_fast", eng.smooth_fast, plain.sfast},
            {"smooth_slow", eng.smooth_slow, plain.sslow},
            {"peak_full", eng.peak_full, plain.pfull},
            {"peak_low", eng.peak_low, plain.plow},
            {"hold_fast", eng.hold_fast.held_min, plain.hfast.min},
            {"hold_slow", eng.hold_slow.held_min, plain.hslow.min},
            {"meter_peak", eng.meter_peak.load(), plain.mpeak},
            {"meter_gmax", eng.meter_gmax.load(), plain.mgmax},
            {"meter_gmin", eng.meter_gmin.load(), plain.mgmin},
        };
        for (auto &x : f) {
            auto r = same_bits(x.what, x.got, x.want);
            if (!r) return r;
        }
        for (int c = 0; c < plain.nch; ++c) {
            auto r = same_bits("lp_state", eng.lp_state[c], plain.lp[c]);
            if (!r) return r << " (channel " << c << ")";
        }
        if (eng.read_pos != plain.rpos || eng.sub_left != plain.subleft
            || eng.slow_left != plain.slowleft || eng.hold_fast.hold_count != plain.hfast.count
            || eng.hold_slow.hold_count != plain.hslow.count) {
            return ::testing::AssertionFailure() << "counters differ";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult take_meter()
    {
        float p1, x1, n1, p2, x2, n2;
        eng.take_meter(p1, x1, n1);
        plain.take_meter(p2, x2, n2);
        auto r = same_bits("peak", p1, p2);
        if (r) r = same_bits("gmax", x1, x2);
        if (r) r = same_bits("gmin", n1, n2);
        return r;
    }
};

// Runs a copy of the input through the engine in blocks of the given sizes,
// taken in turn, and returns the output.
inline Signal run_blocks(Tarnex &eng, const Signal &in, const std::vector<int> &blocks)
{
    Signal out = in;
    std::vector<float *> p(out.size());
    int pos = 0;
    const int frames = static_cast<int>(in.empty() ? 0 : in[0].size());
    for (size_t i = 0; pos < frames; ++i) {
        int k = std::min(blocks[i % blocks.size()], frames - pos);
        for (size_t c = 0; c < out.size(); ++c) p[c] = out[c].data() + pos;
        eng.run(k, p.data());
        pos += k;
    }
    return out;
}

} // namespace vt_engine

#endif

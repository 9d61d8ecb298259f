// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The limiter's true-peak mode: its ceiling holds between the samples, as
// the tests' own 16-point meter reads them, over tones, noise, clipped
// waves and bursts at several rates, thresholds, levels, releases and block
// sizes, with and without the automatic release; quiet input passes bit
// for bit, late by the delay; a bad sample leaves no trace; the
// interpolator computes what its taps say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "engine/tarnex.h"
#include "engine/tpinterp.h"
#include "tests/engine/harness.h"
#include "tests/support/tpsignals.h"

namespace {

using vt_engine::run_blocks;
using vt_tp::Signal;

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Long enough for the bursts and for white noise to find its rare peaks.
int frames_at(float rate)
{
    return static_cast<int>(rate * 0.3f);
}

class Ceiling : public ::testing::TestWithParam<float>
{
};

TEST_P(Ceiling, HoldsBetweenSamplesForEverySignalLevelAndRelease)
{
    const float rate = GetParam();
    const int frames = frames_at(rate);
    double worst_over = -100.0, worst_sample = -100.0;
    int n = 0, n_auto = 0;
    for (const vt_tp::SignalKind &k : vt_tp::SIGNALS) {
        for (double gain_db : {0.0, 12.0}) {
            const Signal in = vt_tp::make(k, rate, 2, frames, gain_db, 77 + n);
            // Away from the end, where the cut-off signal would ring.
            const int to = frames - 64;
            const double in_true = vt_tp::peaks(in, 0, to).true_db;
            for (float threshold : {-1.0f, -3.0f, -6.0f}) {
                for (float release : {0.01f, 0.1f}) {
                    // And with the automatic release, at the fastest release;
                    // its cases count apart, so that the others keep their
                    // signals and blocks.
                    for (bool autorel : {false, true}) {
                        if (autorel && (threshold != -1.0f || release != 0.01f)) continue;
                        const int b = autorel ? ++n_auto : ++n;
                        Tarnex eng;
                        eng.setup(2, rate, threshold, release, true);
                        eng.set_auto_release(autorel);
                        const Signal out = run_blocks(eng, in, vt_tp::blocks(b % 3, b));
                        const vt_tp::Peaks p = vt_tp::peaks(out, 0, to);
                        const double steady = vt_tp::peaks(out, frames / 5, to).true_db;
                        EXPECT_EQ(vt_tp::faults(p, steady, in_true, threshold), "")
                            << k.name << " at " << gain_db << " dB, threshold " << threshold
                            << " dB, release " << release << " s, blocks " << b % 3
                            << (autorel ? ", automatic release" : "");
                        worst_over = std::max(worst_over, p.true_db - threshold);
                        worst_sample = std::max(worst_sample, p.sample_db - threshold);
                    }
                }
            }
        }
    }
    std::printf("[ true peak ] %.0f Hz: highest true peak %+.3f dB, sample peak %+.3f dB "
                "over the threshold\n",
                rate, worst_over, worst_sample);
}

INSTANTIATE_TEST_SUITE_P(Rates, Ceiling, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float> &i) {
                             return "r" + std::to_string(static_cast<int>(i.param));
                         });

// The delay grows by one subdivision, at most 1.6 ms at the common rates;
// the gain falls and holds as in sample-peak mode.
TEST(TruePeakMode, DelayGrowsByOneSubdivision)
{
    struct
    {
        float rate;
        int delay;
    } cases[] = {{22050, 40}, {44100, 64}, {48000, 72}, {65001, 96},
                 {96000, 144}, {192000, 288}, {384000, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        Tarnex sp, tp;
        sp.setup(2, c.rate, -1.0f, 0.01f);
        tp.setup(2, c.rate, -1.0f, 0.01f, true);
        EXPECT_EQ(tp.delay_len, c.delay);
        EXPECT_EQ(tp.delay_len, sp.delay_len + sp.sub_len);
        EXPECT_GE(tp.line_size, tp.delay_len + tp.sub_len);
        EXPECT_EQ(tp.hold_fast.hold_len, sp.hold_fast.hold_len);
        EXPECT_EQ(tp.fast_coef, sp.fast_coef);
        EXPECT_EQ(tp.true_peak, 1);
        EXPECT_EQ(sp.true_peak, 0);
        if (c.rate >= 44100 && c.rate <= 96000) {
            EXPECT_LE(tp.delay_len / c.rate, 0.0016f);
        }
    }
}

// A quiet signal of the given true peak: the music-like test signal scaled.
Signal quiet(float rate, int frames, double true_db, uint32_t seed)
{
    Signal s = vt_engine::music(2, frames, rate, 1.0, seed);
    const double scale = std::pow(10.0, (true_db - vt_tp::peaks(s, 0, frames).true_db) / 20.0);
    for (auto &ch : s)
        for (float &x : ch) x = static_cast<float>(x * scale);
    return s;
}

TEST(TruePeakMode, QuietInputPassesBitForBitLateByTheDelay)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, blocks " + std::to_string(b));
            const int frames = 20000;
            // 2 dB under the threshold, more than the detector reads too high.
            const Signal in = quiet(rate, frames, -3.0, 5 + b);
            Tarnex eng;
            eng.setup(2, rate, -1.0f, 0.05f, true);
            const Signal out = run_blocks(eng, in, vt_tp::blocks(b, 9));
            const int d = eng.delay_len;
            for (int c = 0; c < 2; ++c) {
                std::vector<float> want(frames, 0.0f);
                std::copy(in[c].begin(), in[c].end() - d, want.begin() + d);
                ASSERT_TRUE(vt_engine::same_bits("output", out[c].data(), want.data(), frames))
                    << "channel " << c;
            }
            float peak, gmax, gmin;
            eng.take_meter(peak, gmax, gmin);
            EXPECT_EQ(gmin, 1.0f);
            EXPECT_GT(peak, 0.5f);
            EXPECT_LT(peak, 1.0f);
        }
    }
}

// NaN and Inf are silence, also in the interpolator's history: the output
// is what the same input with zeros there gives, quiet or loud.
TEST(TruePeakMode, NonFiniteSamplesAreSilenceAndLeaveNoTrace)
{
    const float rate = 48000.0f;
    const int frames = 12000;
    for (double level : {-3.0, 9.0}) {
        SCOPED_TRACE(level);
        Signal bad = quiet(rate, frames, level, 3), zeroed = bad;
        const struct
        {
            int c, n;
            float x;
        } hits[] = {{0, 3001, NaN}, {1, 3001, INF}, {0, 7777, -INF}, {1, 9000, NaN}};
        for (const auto &h : hits) {
            bad[h.c][h.n] = h.x;
            zeroed[h.c][h.n] = 0.0f;
        }
        Tarnex a, b;
        a.setup(2, rate, -1.0f, 0.01f, true);
        b.setup(2, rate, -1.0f, 0.01f, true);
        const Signal got = run_blocks(a, bad, {256});
        const Signal want = run_blocks(b, zeroed, {256});
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(vt_engine::same_bits("output", got[c].data(), want[c].data(), frames))
                << "channel " << c;
        EXPECT_EQ(a.gain, b.gain);
    }
}

// Quiet stretches spare the interpolator's work only where its exact peak
// could change nothing: the output is the same whether the meter is taken
// after every block (its peak starts again from 0, and nothing is spared)
// or never (its peak stands high, and the most is spared).
TEST(TruePeakMode, SparedWorkChangesNothing)
{
    const float rate = 48000.0f;
    const int frames = 48000;
    Signal in = vt_engine::music(2, frames, rate, 1.2, 8);
    // Quiet stretches between the loud ones.
    for (auto &ch : in)
        for (int n = 0; n < frames; ++n)
            if ((n / 3000) % 3 == 1) ch[n] *= 0.05f;
    std::mt19937 gen(2);
    std::uniform_int_distribution<int> len(1, 300);
    std::vector<int> blocks(50);
    for (int &b : blocks) b = len(gen);
    Tarnex taken, untaken;
    taken.setup(2, rate, -3.0f, 0.02f, true);
    untaken.setup(2, rate, -3.0f, 0.02f, true);
    Signal a = in, b = in;
    std::vector<float *> pa(2), pb(2);
    for (int pos = 0, i = 0; pos < frames; ++i) {
        const int k = std::min(blocks[i % blocks.size()], frames - pos);
        for (int c = 0; c < 2; ++c) {
            pa[c] = a[c].data() + pos;
            pb[c] = b[c].data() + pos;
        }
        taken.run(k, pa.data());
        untaken.run(k, pb.data());
        float peak, gmax, gmin;
        taken.take_meter(peak, gmax, gmin);
        pos += k;
    }
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(vt_engine::same_bits("output", a[c].data(), b[c].data(), frames));
    float peak, gmax, gmin;
    untaken.take_meter(peak, gmax, gmin);
    EXPECT_LT(gmin, 0.5f) << "the input must be limited hard";
}

// The folded, four-lane computation against the plain sum of taps of every
// point, the mirrored ones read from the table backwards; asked only for
// peaks over a level, it gives the exact peak wherever it is over, and
// never more than the level elsewhere.
TEST(Tpinterp, PeaksAreThePlainSumsOfTheTaps)
{
    constexpr int T = Tpinterp::TAPS, H = Tpinterp::HALF;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::uniform_int_distribution<int> len(1, 32);
    for (int lag : {H, H + 8}) {
        SCOPED_TRACE(lag);
        Tpinterp tp, over;
        tp.setup(1, lag, 32);
        over.setup(1, lag, 32);
        int spared = 0;
        std::vector<float> x(lag + H, 0.0f); // the silence the history starts with
        for (int chunk = 0; chunk < 400; ++chunk) {
            const int k = len(gen);
            std::vector<float> in(k);
            // Stretches of silence and of quiet among the loud.
            const float scale = chunk % 50 == 7 ? 0.0f : chunk % 20 < 6 ? 0.05f : 1.0f;
            for (float &v : in) v = scale * u(gen);
            x.insert(x.end(), in.begin(), in.end());
            const float *p = in.data();
            // Each chunk a block of its own, as the engine's callers cut them.
            const float got = tp.peak(&p, 0, k, k, 0.0f);
            const float level = chunk % 3 ? 1.5f : 0.0f;
            const float got_over = over.peak(&p, 0, k, k, level);
            double want = 0.0;
            for (int i = 0; i < k; ++i) {
                // Taps of the points between x[m - lag] and x[m - lag + 1].
                const size_t m = x.size() - k + i;
                const float *b = x.data() + m - lag - (H - 1);
                for (int p = 0; p < Tpinterp::PHASES; ++p) {
                    double s = 0.0;
                    for (int j = 0; j < T; ++j) {
                        const float c = p <= 4 ? Tpinterp::COEFS[p][j]
                                               : Tpinterp::COEFS[Tpinterp::PHASES - p][T - 1 - j];
                        s += static_cast<double>(c) * b[j];
                    }
                    want = std::max(want, std::fabs(s));
                }
            }
            ASSERT_NEAR(got, want, 1e-6 + 4e-6 * want) << "chunk " << chunk;
            if (got > level) {
                ASSERT_EQ(got_over, got) << "chunk " << chunk;
            } else {
                ASSERT_LE(got_over, level) << "chunk " << chunk;
                spared += got_over != got;
            }
        }
        // The quiet chunks of the input were spared the work.
        EXPECT_GT(spared, 0);
    }
}

} // namespace

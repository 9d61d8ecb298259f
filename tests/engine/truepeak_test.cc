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
#include <functional>
#include <limits>
#include <random>
#include <string>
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
protected:
    // One signal through the engine; faults reported, the highest true and
    // sample peaks over the threshold kept.
    void check(const vt_tp::SignalKind &k, const Signal &in, double in_true, float threshold,
               float release, const std::vector<int> &blocks, const std::string &what,
               bool autorel = false)
    {
        const float rate = GetParam();
        const int frames = static_cast<int>(in[0].size());
        // Away from the end, where the cut-off signal would ring.
        const int to = frames - 64;
        Tarnex eng;
        eng.setup(static_cast<int>(in.size()), rate, threshold, release, true);
        eng.set_auto_release(autorel);
        const Signal out = run_blocks(eng, in, blocks);
        const vt_tp::Peaks p = vt_tp::peaks(out, 0, to);
        const double steady = vt_tp::peaks(out, frames / 5, to).true_db;
        EXPECT_EQ(vt_tp::faults(p, steady, in_true, threshold, vt_tp::needless_bound(k, rate)), "")
            << k.name << ", " << what << ", threshold " << threshold << " dB, release " << release
            << " s";
        worst_over = std::max(worst_over, p.true_db - threshold);
        worst_sample = std::max(worst_sample, p.sample_db - threshold);
        if (in_true > threshold) worst_under = std::max(worst_under, threshold - steady);
    }

    double worst_over = -100.0, worst_sample = -100.0, worst_under = -100.0;
};

TEST_P(Ceiling, HoldsBetweenSamplesForEverySignalLevelAndRelease)
{
    const float rate = GetParam();
    const int frames = frames_at(rate);
    int n = 0, n_auto = 0;
    for (const vt_tp::SignalKind &k : vt_tp::SIGNALS) {
        for (double gain_db : {0.0, 12.0}) {
            const Signal in = vt_tp::make(k, rate, 2, frames, gain_db, 77 + n);
            const double in_true = vt_tp::peaks(in, 0, frames - 64).true_db;
            for (float threshold : {-1.0f, -3.0f, -6.0f}) {
                for (float release : {0.01f, 0.1f}) {
                    // And with the automatic release, at the fastest release;
                    // its cases count apart, so that the others keep their
                    // signals and blocks.
                    for (bool autorel : {false, true}) {
                        if (autorel && (threshold != -1.0f || release != 0.01f)) continue;
                        const int b = autorel ? ++n_auto : ++n;
                        check(k, in, in_true, threshold, release, vt_tp::blocks(b % 3, b),
                              "stereo at " + std::to_string(gain_db) + " dB, blocks " +
                                  std::to_string(b % 3) + (autorel ? ", automatic release" : ""),
                              autorel);
                    }
                }
            }
        }
    }
    std::printf("[ true peak ] %.0f Hz: highest true peak %+.3f dB, sample peak %+.3f dB "
                "over the threshold; needless reduction up to %.3f dB\n",
                rate, worst_over, worst_sample, worst_under);
}

// 6 and 8 channels, whose peaks the detector has more chances to misread,
// at the thresholds in between, in blocks of irregular sizes: the noises,
// the clipped and square waves and the bursts, and the tone closest to half
// the sample rate (more channels of the other tones only add phases).
TEST_P(Ceiling, HoldsForSixAndEightChannels)
{
    const float rate = GetParam();
    const int frames = frames_at(rate);
    const float thresholds[] = {-2.0f, -4.0f, -5.0f};
    int n = 0;
    for (const vt_tp::SignalKind &k : vt_tp::SIGNALS) {
        if (k.kind == vt_tp::TONE && k.freq != 20000.0) continue;
        for (int channels : {6, 8}) {
            for (double gain_db : {0.0, 12.0}) {
                const Signal in = vt_tp::make(k, rate, channels, frames, gain_db, 500 + n);
                const double in_true = vt_tp::peaks(in, 0, frames - 64).true_db;
                ++n;
                check(k, in, in_true, thresholds[n % 3], n % 2 ? 0.01f : 0.1f, vt_tp::blocks(2, n),
                      std::to_string(channels) + " channels at " + std::to_string(gain_db) + " dB");
            }
        }
    }
    std::printf("[ true peak ] %.0f Hz, 6 and 8 channels: highest true peak %+.3f dB, sample "
                "peak %+.3f dB over the threshold; needless reduction up to %.3f dB\n",
                rate, worst_over, worst_sample, worst_under);
}

INSTANTIATE_TEST_SUITE_P(Rates, Ceiling, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float> &i) {
                             return "r" + std::to_string(static_cast<int>(i.param));
                         });

// The delay grows by one subdivision from 44.1 kHz on, at most 1.6 ms at the
// common rates, and by more at lower rates, where the interpolator's lag is
// a larger part of the look-ahead; the gain falls and holds as in
// sample-peak mode.
TEST(TruePeakMode, DelayGrowsByOneSubdivision)
{
    struct
    {
        float rate;
        int delay;
    } cases[] = {{22050, 48}, {32000, 56}, {44100, 64}, {48000, 72}, {65001, 96},
                 {96000, 144}, {192000, 288}, {384000, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        Tarnex sp, tp;
        sp.setup(2, c.rate, -1.0f, 0.01f);
        tp.setup(2, c.rate, -1.0f, 0.01f, true);
        EXPECT_EQ(tp.delay_len, c.delay);
        if (c.rate >= 44100) {
            EXPECT_EQ(tp.delay_len, sp.delay_len + sp.sub_len);
        }
        // The gain keeps 7/10 of its look-ahead for the peaks between the
        // samples, which come Tpinterp::AHEAD samples late.
        EXPECT_GE(10 * (tp.delay_len - Tpinterp::AHEAD), 7 * sp.delay_len);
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

// The interpolator's halvings, with their buffers kept from chunk to chunk,
// against the plain sums of their taps in double precision, and the same
// bits on the narrow and the wide path; asked only for peaks over a level,
// it gives the exact peak wherever it is over, and never more than the
// level elsewhere, where it may spare the work (the next chunk then makes
// the points it needs of the spared ones).
TEST(Tpinterp, PeaksAreThePlainSumsOfTheHalvings)
{
    constexpr int A = Tpinterp::AHEAD;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::uniform_int_distribution<int> len(1, 32);
    const bool wide = Tarnex::has_path(Tarnex::Path::avx2);
    for (int lag : {A, A + 8}) {
        SCOPED_TRACE(lag);
        Tpinterp tp, over, wide_over;
        tp.setup(1, lag, 32);
        over.setup(1, lag, 32);
        wide_over.setup(1, lag, 32);
        wide_over.wide = wide;
        int spared = 0;
        std::vector<double> x(lag + A + 64, 0.0); // the silence the history starts with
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
            ASSERT_EQ(wide_over.peak(&p, 0, k, k, level), got_over) << "chunk " << chunk;
            // The sequence at quarter-sample steps u from sample i.
            auto mid = [&](long i) {
                double s = 0.0;
                for (int j = 0; j < Tpinterp::HALF1; ++j) s += Tpinterp::HALVES[j] * (x[i - j] + x[i + 1 + j]);
                return s;
            };
            std::function<double(long, int)> w = [&](long i, int u) -> double {
                while (u < 0) u += 4, --i;
                i += u / 4;
                u %= 4;
                if (u == 0) return x[i];
                if (u == 2) return mid(i);
                double s = 0.0;
                for (int j = 0; j < Tpinterp::HALF2; ++j)
                    s += Tpinterp::QUARTERS[j] * (w(i, u - 1 - 2 * j) + w(i, u + 1 + 2 * j));
                return s;
            };
            double want = 0.0;
            for (int c = 0; c < k; ++c) {
                // The interval that begins lag samples before the chunk's sample c.
                const long i = static_cast<long>(x.size()) - k + c - lag;
                for (int u4 = 0; u4 < 4; ++u4) {
                    want = std::max(want, std::fabs(w(i, u4)));
                    double e = 0.0;
                    for (int j = 0; j < Tpinterp::HALF3; ++j)
                        e += Tpinterp::EIGHTHS[j] * (w(i, u4 - j) + w(i, u4 + 1 + j));
                    want = std::max(want, std::fabs(e));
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

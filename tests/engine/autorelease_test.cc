// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The automatic release: low notes come out clean at a fast release, a
// burst still recovers at the release rate, the ceiling holds; without it
// the true-peak mode is as clean as the sample-peak mode. Then the hold
// itself: its length follows the crests' period, what it gives is never
// above the gains of its window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/autorelease.h"
#include "engine/tarnex.h"
#include "tests/engine/harness.h"
#include "tests/support/releasemeasure.h"
#include "tests/support/tpsignals.h"

namespace {

using vt_engine::run_blocks;
using vt_engine::Signal;
namespace rm = vt_release;

struct Sine
{
    double hz, over_db;
};

const Sine SINES[] = {{30, 6},  {60, 6},  {100, 6},  {200, 6},  {1000, 6},
                      {30, 12}, {60, 12}, {100, 12}, {200, 12}, {1000, 12}};

// In blocks of 256, of 1 to 700 frames, or of 5 (which): calls that end
// inside a subdivision start from the targets of the one before.
Signal limited(const Signal &in, float rate, bool tp, float release_s, bool auto_release,
               int which = 0)
{
    Tarnex eng;
    eng.setup(1, rate, static_cast<float>(rm::THRESHOLD_DB), release_s, tp);
    eng.set_auto_release(auto_release);
    return run_blocks(eng, in, which == 2 ? std::vector<int>{5} : vt_tp::blocks(which + 1, 5));
}

int delay(float rate, bool tp)
{
    Tarnex eng;
    eng.setup(1, rate, 0.0f, 0.01f, tp);
    return eng.delay_len;
}

double sample_peak_db(const Signal &s)
{
    float p = 0.0f;
    for (float x : s[0]) p = std::max(p, std::fabs(x));
    return 20.0 * std::log10(p);
}

class LowNotes : public ::testing::TestWithParam<float>
{
};

// At a release of 10 ms, with it on: THD+N at most -80 dB from 30 to
// 200 Hz and -140 dB at 1 kHz, 6 and 12 dB over the threshold, the sample
// peaks at most 0.05 dB over it; the gain back within 1 dB of unity 35 ms
// after a 20 ms burst and within 0.1 dB after 60 ms, with it on and off.
TEST_P(LowNotes, StayCleanAndBurstsRecoverAtTheReleaseRate)
{
    const float rate = GetParam();
    for (bool tp : {false, true}) {
        double worst_low = -200.0, worst_high = -200.0, worst_peak = -100.0;
        int n = 0;
        for (const Sine &s : SINES) {
            SCOPED_TRACE(std::string(tp ? "true peak, " : "sample peak, ") + std::to_string(s.hz) +
                         " Hz, " + std::to_string(s.over_db) + " dB over");
            const Signal out =
                limited(rm::sine(rate, s.hz, s.over_db, 1), rate, tp, 0.01f, true, n++ % 3);
            const double thdn = rm::thdn_db(out[0], rate, s.hz);
            EXPECT_LE(thdn, s.hz < 1000 ? -80.0 : -140.0);
            const double over = sample_peak_db(out) - rm::THRESHOLD_DB;
            EXPECT_LE(over, 0.05);
            double &worst = s.hz < 1000 ? worst_low : worst_high;
            worst = std::max(worst, thdn);
            worst_peak = std::max(worst_peak, over);
        }
        const Signal in = rm::burst(rate, 1);
        for (bool autorel : {false, true}) {
            SCOPED_TRACE(std::string(tp ? "true peak" : "sample peak") +
                         (autorel ? ", automatic release" : ""));
            const Signal out = limited(in, rate, tp, 0.01f, autorel);
            const rm::Recovery r = rm::recovery(in[0], out[0], delay(rate, tp), rate);
            EXPECT_LE(r.to_1db_ms, 35.0);
            EXPECT_LE(r.to_01db_ms, 60.0);
            // The burst was limited: 12 dB over, and out at the threshold.
            EXPECT_LT(r.lowest_db, -11.0);
            EXPECT_LE(sample_peak_db(out) - rm::THRESHOLD_DB, 0.05);
            if (autorel)
                std::printf("[ auto ] %.0f Hz %s: THD+N up to %.1f dB (30-200 Hz), %.1f dB "
                            "(1 kHz), peaks %+.3f dB; back to -1 dB in %.1f ms, -0.1 dB in "
                            "%.1f ms\n",
                            rate, tp ? "true peak" : "sample peak", worst_low, worst_high,
                            worst_peak, r.to_1db_ms, r.to_01db_ms);
        }
    }
}

// With it off, the true-peak mode's low notes are as clean as the
// sample-peak mode's, within 1 dB, at releases of 10, 30 and 100 ms.
TEST_P(LowNotes, WithoutItTheTruePeakModeIsAsCleanAsTheSamplePeakMode)
{
    const float rate = GetParam();
    for (float release : {0.01f, 0.03f, 0.1f}) {
        for (const Sine &s : SINES) {
            if (s.hz >= 1000) continue;
            SCOPED_TRACE(std::to_string(s.hz) + " Hz, " + std::to_string(s.over_db) +
                         " dB over, release " + std::to_string(release));
            const Signal in = rm::sine(rate, s.hz, s.over_db, 1);
            const double sp = rm::thdn_db(limited(in, rate, false, release, false)[0], rate, s.hz);
            const double tp = rm::thdn_db(limited(in, rate, true, release, false)[0], rate, s.hz);
            // At 96 kHz and 100 ms the sample-peak mode's gain on 30 Hz,
            // just over 0.5, climbs between the crests in steps of about 1.4
            // float spacings, which round down to one: its ripple is a third
            // smaller than the release rate makes it, and reads 3 dB cleaner.
            // The true-peak mode's gain, just under 0.5, steps on a grid
            // twice as fine and climbs as it should.
            const double allowed = rate > 90000 && release > 0.05f && s.hz < 50 ? 3.5 : 1.0;
            EXPECT_LE(tp, sp + allowed) << "sample-peak mode " << sp << " dB";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LowNotes, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float> &i) {
                             return "r" + std::to_string(static_cast<int>(i.param));
                         });

// Fed the gains of crests every `period` subdivisions, dips of 0.1 to 1
// between them, the hold reaches a quarter further back than the period
// and two more; a period longer than 25 ms, or crests that come closer
// together, bring it back to the look-ahead's.
TEST(Autorelease, HoldFollowsTheCrestsPeriod)
{
    struct Case
    {
        float rate;
        int sub_len, period, want;
    } cases[] = {
        {48000, 8, 100, 127},  // 30 Hz at 48 kHz: 800 samples from crest to crest
        {48000, 8, 30, 39},    // 100 Hz
        {48000, 8, 3, 9},      // 1 kHz: the look-ahead's hold covers it
        {48000, 8, 150, 189},  // 20 Hz, 25 ms
        {48000, 8, 151, 9},    // longer: no note
        {96000, 16, 100, 127},
        {192000, 32, 150, 189},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period);
        Autorelease a;
        a.setup(c.rate, c.sub_len, 9);
        EXPECT_LT(a.hold_max, Autorelease::SIZE);
        for (int n = 0; n < 12 * c.period; ++n) {
            const int ph = n % c.period;
            // A crest two subdivisions wide, and no reduction midway.
            const float g = ph < 2 ? 0.5f : ph == c.period / 2 ? 1.0f : 0.6f;
            a.feed(g);
        }
        EXPECT_EQ(a.hold, c.want);
        if (c.want > 9) {
            EXPECT_EQ(a.held, 0.5f) << "the crest is held from one to the next";
        }
        // Crests close together: the hold falls back.
        for (int n = 0; n < 80; ++n) a.feed(n % 2 ? 0.5f : 0.9f);
        EXPECT_EQ(a.hold, 9);
    }
}

// Whatever it is fed, the hold gives at most the smallest of its window's
// gains and at least that less 0.05 dB; a rise of more than 0.05 dB is
// followed at once.
TEST(Autorelease, GivesAtMostTheWindowsMinimum)
{
    std::mt19937 gen(17);
    std::uniform_real_distribution<float> u(0.05f, 1.0f);
    std::uniform_int_distribution<int> style(0, 3);
    Autorelease a;
    a.setup(48000.0f, 8, 9);
    std::vector<float> fed;
    int longest = 0;
    for (int n = 0; n < 200000; ++n) {
        // Stretches of low notes, noise, silence and slow rises.
        const int s = (n / 5000) % 4;
        const int period = 20 + (n / 20000) * 13;
        float g = 1.0f;
        if (s == 0) g = n % period < 3 ? 0.3f + 0.001f * (n / 5000 % 7) : 0.7f;
        if (s == 1) g = style(gen) ? u(gen) : 1.0f;
        if (s == 3) g = 0.2f + 0.8f * (n % 5000) / 5000.0f;
        fed.push_back(g);
        const float got = a.feed(g);
        const int from = std::max(0, static_cast<int>(fed.size()) - a.hold);
        const float m = *std::min_element(fed.begin() + from, fed.end());
        ASSERT_LE(got, m) << "feed " << n;
        ASSERT_GE(got, m / 1.0058f) << "feed " << n;
        longest = std::max(longest, a.hold);
    }
    EXPECT_GT(longest, 100) << "the low notes must lengthen the hold";
}

}  // namespace

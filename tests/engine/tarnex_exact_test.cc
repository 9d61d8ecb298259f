// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The engine against the plain reading, bit for bit: every output sample,
// the running state after every block and every meter take.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/harness.h"

namespace {

using vt_engine::music;
using vt_engine::Signal;
using vt_engine::Twin;

// Drives the engine and the plain reading with the same calls and stops at the first difference. A
// Sweep describes one run, and run_sweep plays it through a Twin, which holds both: optional
// parameter changes come first, then a block, then now and then a meter take. The tests vary rate,
// channel count and block pattern around that loop. The test for non-finite input drives the two
// sides of the Twin itself, because there each gets a different signal.
struct Sweep
{
    float rate;
    int channels;
    std::vector<int> blocks;
    float thr_db;
    float rel_s;
    bool changes; // new threshold and release times between blocks
    int sub_override;
};

// About one block in nine is forced to be empty, beyond those the distribution gives. The fixed
// seed makes a failing pattern repeatable with the same standard library.
std::vector<int> random_blocks(uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> len(0, 300);
    std::vector<int> b(64);
    for (int &x : b) x = gen() % 9 == 0 ? 0 : len(gen);
    return b;
}

// The block list is used in a circle until frames have been played, so it must contain at least
// one length above 0 or the loop would not end.
void run_sweep(const Sweep &s, int frames, uint32_t seed, const Signal *input = nullptr)
{
    Twin t;
    t.setup(s.channels, s.rate, s.thr_db, s.rel_s, s.sub_override);
    Signal in = input ? *input : music(std::max(s.channels, 0), frames, s.rate, 2.5, seed);
    // A generator apart from the one for the block lengths, so parameter values do not depend on
    // the pattern.
    std::mt19937 gen(seed * 7 + 1);
    std::uniform_real_distribution<float> thr(-10.0f, 0.0f);
    // Exponents of ten: releases run from 1 ms to 1 s, spread evenly on a logarithmic scale.
    std::uniform_real_distribution<float> rel(-3.0f, 0.0f);
    int pos = 0;
    for (int n = 0; pos < frames; ++n) {
        int k = std::min(s.blocks[n % s.blocks.size()], frames - pos);
        // The periods 5, 7 and 3 have no common factor, so changes and meter takes fall together
        // in varying combinations. Block 7, for instance, has a new threshold and a take, block 10
        // a new release and a take.
        if (s.changes && n % 5 == 2) t.set_limit_db(thr(gen));
        if (s.changes && n % 7 == 3) t.set_recovery(std::pow(10.0f, rel(gen)));
        // A fatal assertion leaves only this function, which is why the callers look at
        // HasFatalFailure afterwards.
        ASSERT_TRUE(t.run(in, pos, k)) << "block " << n << " of " << k << " frames at " << pos;
        if (n % 3 == 1) {
            ASSERT_TRUE(t.take_meter()) << "after block " << n;
        }
        pos += k;
    }
}

TEST(TarnexExact, MatchesPlainReadingAcrossRatesChannelsAndBlocks)
{
    // 65000 and 65001, and 130000 and 130001, lie on the two sides of the steps from 8 to 16 and
    // from 16 to 32 frames per subdivision.
    const float rates[] = {22050, 32000, 44100, 48000, 65000, 65001, 88200,
                           96000, 130000, 130001, 176400, 192000, 384000, 826666};
    const std::vector<int> patterns[] = {
        {0, 1, 7, 8, 13, 64, 256, 1000}, random_blocks(1), {256}, {1}, {13, 0, 7}, {1000},
        random_blocks(2),
    };
    const float thresholds[] = {0.0f, -6.0f, -10.0f, -3.5f, -0.1f};
    const float releases[] = {0.001f, 0.01f, 0.1f, 1.0f};
    int n = 0;
    for (float rate : rates) {
        // n runs on across the rates. 14 rates with 18 channel counts give 252 cases, and as 7, 5
        // and 4 share no factor, the first 140 already hold every combination of pattern,
        // threshold and release.
        for (int ch = 0; ch <= 17; ++ch, ++n) {
            Sweep s{rate,
                    ch,
                    patterns[n % 7],
                    thresholds[n % 5],
                    releases[n % 4],
                    n % 2 == 0,
                    0};
            SCOPED_TRACE(::testing::Message() << "rate " << rate << ", " << ch << " channels, pattern "
                                              << n % 7 << ", threshold " << s.thr_db << " dB, release "
                                              << s.rel_s << " s" << (s.changes ? ", changes" : ""));
            // 50 ms of signal, but at least 6000 frames, which decides below 120 kHz.
            run_sweep(s, std::max(6000, static_cast<int>(rate * 0.05f)), 100 + n);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(TarnexExact, MatchesPlainReadingForEveryBlockPattern)
{
    const std::vector<int> patterns[] = {
        {0, 1, 7, 8, 13, 64, 256, 1000},
        {1},
        {7},
        {8},
        {13},
        {64},
        {1000},
        {3, 0, 0, 5},
        random_blocks(3),
        random_blocks(4),
    };
    for (size_t p = 0; p < std::size(patterns); ++p) {
        for (int ch : {1, 2, 3, 4, 6, 8, 16}) {
            SCOPED_TRACE(::testing::Message() << "pattern " << p << ", " << ch << " channels");
            // Pattern 7, with blocks of 3, 0, 0 and 5 frames, cuts each subdivision of 8 and puts
            // empty calls in the middle of it.
            run_sweep(Sweep{48000, ch, patterns[p], -6.0f, 0.05f, true, 0}, 20000, 7 * p + ch);
            if (HasFatalFailure()) return;
        }
    }
}

// Rates beyond 826,666 Hz run the same algorithm with longer subdivisions.
TEST(TarnexExact, MatchesPlainReadingAtVeryHighRates)
{
    // The plain reading would still choose 32 frames here. 826667 * 0.0012 / 32 is just above 31,
    // giving 32 look-ahead subdivisions and a hold of 33, one more than its ring has room for.
    // sub_len is therefore handed over as the override.
    const struct
    {
        float rate;
        int sub_len;
    } cases[] = {{826667, 64}, {1000000, 64}, {1536000, 64}, {1700000, 128}, {3072000, 128}};
    for (auto &c : cases) {
        for (int ch : {1, 2, 5, 16}) {
            SCOPED_TRACE(::testing::Message() << "rate " << c.rate << ", " << ch << " channels");
            Sweep s{c.rate, ch, random_blocks(ch), -3.0f, 0.01f, ch % 2 == 1, c.sub_len};
            run_sweep(s, static_cast<int>(c.rate * 0.03f), ch);
            if (HasFatalFailure()) return;
        }
    }
}

bool all_finite(const Tarnex &e)
{
    float v[] = {e.peak_full,          e.peak_low,           e.smooth_fast,
                 e.smooth_slow,        e.gain,               e.hold_fast.held_min,
                 e.hold_slow.held_min, e.meter_peak.load(),  e.meter_gmax.load(),
                 e.meter_gmin.load()};
    for (float x : v)
        if (!std::isfinite(x)) return false;
    // The whole line is searched, since a bad sample stored there would reach the output only
    // delay_len frames later.
    for (int c = 0; c < e.channel_count; ++c) {
        if (!std::isfinite(e.lp_state[c])) return false;
        for (int i = 0; i < e.line_size; ++i)
            if (!std::isfinite(e.delay_lines[c][i])) return false;
    }
    return true;
}

// A broken upstream client may send NaN or Inf. The engine takes such a
// sample as silence: its results equal the plain reading of the input with
// those samples replaced by 0, its state stays finite, and the samples come
// out as 0.
TEST(TarnexExact, NonFiniteInputIsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[] = {nan, inf, -inf, -nan};
    for (float rate : {48000.0f, 96000.0f}) {
        for (int ch : {1, 2, 5, 16}) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << ", " << ch << " channels");
            const int frames = 12000;
            Signal in = music(ch, frames, rate, 2.5, ch);
            Signal clean = in;
            std::mt19937 gen(ch);
            // Damages one sample and silences its counterpart, which keeps the two signals equal
            // everywhere else.
            auto mark = [&](int c, int n, float v) {
                in[c][n] = v;
                clean[c][n] = 0.0f;
            };
            for (int i = 0; i < 40; ++i) mark(gen() % ch, gen() % frames, bad[i % 4]);
            for (int n = 3000; n < 3100; ++n) mark(ch - 1, n, bad[n % 4]); // a run of them
            // Comes after the random marks because it wipes those that fell in this stretch of
            // channel 0.
            for (int n = 0; n < 2000; ++n) in[0][6000 + n] = clean[0][6000 + n] = 0.0f;
            mark(0, 7000, inf); // alone in silence

            Twin t;
            t.setup(ch, rate, -6.0f, 0.02f);
            Signal out = in;
            int pos = 0;
            for (int n = 0; pos < frames; ++n) {
                // Blocks of 77 frames end inside a subdivision, so bad samples also meet chunks
                // that are cut short.
                int k = std::min(n % 2 ? 256 : 77, frames - pos);
                // The engine gets the damaged input, the plain reading the clean one.
                Signal a(ch), b(ch);
                std::vector<float *> pa(ch), pb(ch);
                for (int c = 0; c < ch; ++c) {
                    a[c].assign(in[c].begin() + pos, in[c].begin() + pos + k);
                    b[c].assign(clean[c].begin() + pos, clean[c].begin() + pos + k);
                    pa[c] = a[c].data();
                    pb[c] = b[c].data();
                }
                t.eng.run(k, pa.data());
                t.plain.run(k, pb.data());
                for (int c = 0; c < ch; ++c) {
                    ASSERT_TRUE(vt_engine::same_bits("output", a[c].data(), b[c].data(), k))
                        << "channel " << c << ", block at " << pos;
                    std::copy(a[c].begin(), a[c].end(), out[c].begin() + pos);
                }
                ASSERT_TRUE(t.same_state()) << "block at " << pos;
                ASSERT_TRUE(all_finite(t.eng)) << "block at " << pos;
                pos += k;
            }
            const int d = t.eng.delay_len;
            for (int c = 0; c < ch; ++c) {
                // Input frame n comes out at n + d; the last d frames are still in the delay line
                // at the end.
                for (int n = 0; n + d < frames; ++n) {
                    if (!std::isfinite(in[c][n])) {
                        SCOPED_TRACE(::testing::Message() << "channel " << c << ", frame " << n);
                        ASSERT_EQ(out[c][n + d], 0.0f);
                    }
                }
            }
        }
    }
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The limiter's behaviours, one group each; exactness against the plain
// reading is in tarnex_exact_test.cc.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/harness.h"

namespace {

using vt_engine::bits;
using vt_engine::music;
using vt_engine::run_blocks;
using vt_engine::same_bits;
using vt_engine::Signal;

// Checks the limiter through its public calls and its visible state: setup and teardown, the
// delay, when gain changes begin and end, parameter changes, metering and extreme rates. Most
// tests set up a Tarnex, play a generated or hand-made signal through it and compare output, gain
// or meters with values worked out from the settings. ptrs gives the channel pointers for a single
// call, while Stepper advances frame by frame where the exact moment of a change matters. The
// engine writes its output over its input, so tests that need both keep a copy.
std::vector<float *> ptrs(Signal &s)
{
    std::vector<float *> p;
    for (auto &c : s) p.push_back(c.data());
    return p;
}

// Runs one frame at a time, so that the state can be watched per sample.
struct Stepper
{
    Tarnex &eng;
    // Overwritten in place: after a step, the frame before pos holds output, while those from pos
    // on are still input.
    Signal &sig;
    // The next frame to run. After step, the engine's state belongs to frame pos - 1.
    int pos = 0;
    // Does not check the end of the signal; the caller's loop has to stop there.
    void step()
    {
        std::vector<float *> p;
        for (auto &c : sig) p.push_back(c.data() + pos);
        eng.run(1, p.data());
        ++pos;
    }
};

// Nothing is allocated before setup, and the gain meters rest at 1.0, which means no reduction.
TEST(Tarnex, ConstructedNotReady)
{
    Tarnex e;
    EXPECT_FALSE(e.is_ready());
    EXPECT_EQ(e.ready, 0);
    EXPECT_EQ(e.sample_rate, 0.0f);
    EXPECT_EQ(e.channel_count, 0);
    for (float *line : e.delay_lines) EXPECT_EQ(line, nullptr);
    EXPECT_FALSE(e.meter_reset.load());
    EXPECT_EQ(e.meter_peak.load(), 0.0f);
    EXPECT_EQ(e.meter_gmax.load(), 1.0f);
    EXPECT_EQ(e.meter_gmin.load(), 1.0f);
}

TEST(Tarnex, SampleRateTable)
{
    // The rows follow from 1.2 ms rounded up to whole subdivisions. At 48000, 57.6 frames make 8
    // subdivisions of 8, so the delay is 64, the hold is 8 + 1 and the line is the first power of
    // two from 64 up that holds 64 + 8 frames. At 44100, 56 + 8 fills a line of 64 exactly.
    const struct
    {
        float rate;
        int sub_len, look_subs, delay_len;
        double delay_ms;
        int line_size, hold;
    } table[] = {
        {22050, 8, 4, 32, 1.451, 64, 5},        {32000, 8, 5, 40, 1.250, 64, 6},
        {44100, 8, 7, 56, 1.270, 64, 8},        {48000, 8, 8, 64, 1.333, 128, 9},
        {65000, 8, 10, 80, 1.231, 128, 11},     {65001, 16, 5, 80, 1.231, 128, 6},
        {88200, 16, 7, 112, 1.270, 128, 8},     {96000, 16, 8, 128, 1.333, 256, 9},
        {130000, 16, 10, 160, 1.231, 256, 11},  {130001, 32, 5, 160, 1.231, 256, 6},
        {192000, 32, 8, 256, 1.333, 512, 9},    {384000, 32, 15, 480, 1.250, 512, 16},
        {826666, 32, 31, 992, 1.200, 1024, 32},
        // From 826,667 Hz on, 32 subdivisions would not fit the fast hold:
        // the subdivisions grow instead, keeping the look-ahead at 1.2 ms.
        {826667, 64, 16, 1024, 1.239, 2048, 17}, {1000000, 64, 19, 1216, 1.216, 2048, 20},
        {1536000, 64, 29, 1856, 1.208, 2048, 30}, {1700000, 128, 16, 2048, 1.205, 4096, 17},
        {3072000, 128, 29, 3712, 1.208, 4096, 30},
    };
    for (const auto &r : table) {
        SCOPED_TRACE(r.rate);
        Tarnex e;
        e.setup(2, r.rate, 0.0f, 0.01f);
        EXPECT_EQ(e.sub_len, r.sub_len);
        EXPECT_EQ(e.look_subs, r.look_subs);
        EXPECT_EQ(e.delay_len, r.delay_len);
        // The table gives the delay to three decimals, so half of the last digit is allowed.
        EXPECT_NEAR(1000.0 * e.delay_len / r.rate, r.delay_ms, 0.0005);
        // Rounding goes up only: the look-ahead may be longer than 1.2 ms but not shorter.
        EXPECT_GE(e.delay_len, 0.0012 * r.rate);
        EXPECT_EQ(e.line_size, r.line_size);
        EXPECT_EQ(e.line_mask, r.line_size - 1);
        EXPECT_EQ(e.hold_fast.hold_len, r.hold);
        EXPECT_EQ(e.hold_slow.hold_len, 12);
        EXPECT_EQ(e.subs_per_slow, 8);
        EXPECT_EQ(e.slow_hold, 12);
    }
}

TEST(Tarnex, SetupAllocatesZeroedLinesForChannelsInUse)
{
    for (int ch : {-3, 0, 1, 5, 16, 17, 40}) {
        SCOPED_TRACE(ch);
        Tarnex e;
        e.setup(ch, 48000, 0.0f, 0.01f);
        EXPECT_TRUE(e.is_ready());
        // Counts above 16 are cut to 16, but a negative count is stored as it is, so -3 stays -3
        // and loops over the channels do not run.
        EXPECT_EQ(e.channel_count, std::min(ch, 16));
        for (int c = 0; c < 16; ++c) {
            SCOPED_TRACE(c);
            if (c < ch) {
                ASSERT_NE(e.delay_lines[c], nullptr);
                // Comparing bits also rules out a negative zero, which would compare equal to
                // 0.0f.
                for (int i = 0; i < e.line_size; ++i) ASSERT_EQ(bits(e.delay_lines[c][i]), 0u);
                EXPECT_EQ(e.lp_state[c], 0.0f);
            } else {
                EXPECT_EQ(e.delay_lines[c], nullptr);
            }
        }
    }
}

TEST(Tarnex, TeardownFreesAndIsHarmlessTwice)
{
    Tarnex e;
    // Teardown must also cope with an engine that has never been set up.
    e.teardown();
    e.setup(3, 44100, 0.0f, 0.01f);
    e.teardown();
    EXPECT_FALSE(e.is_ready());
    EXPECT_EQ(e.channel_count, 0);
    for (float *line : e.delay_lines) EXPECT_EQ(line, nullptr);
    e.teardown();
    EXPECT_FALSE(e.is_ready());
}

// A second setup starts over, as a fresh engine would, except that the meter
// peak and a pending reset request are not setup's business.
TEST(Tarnex, SetupTwiceStartsOver)
{
    Tarnex again;
    again.setup(2, 44100, -3.0f, 0.1f);
    Signal loud = music(2, 5000, 44100, 2.5, 1);
    run_blocks(again, loud, {100});
    float p, gmax, gmin;
    // Leaves a reset request pending, which the second setup has to keep.
    again.take_meter(p, gmax, gmin);
    const float peak_before = again.meter_peak.load();
    ASSERT_GT(peak_before, 1.0f);
    ASSERT_LT(gmin, 1.0f);

    // Both channel count and rate change, so lines, lengths and coefficients from the first setup
    // would all be wrong if they survived.
    again.setup(4, 96000, -6.0f, 0.01f);
    EXPECT_TRUE(again.meter_reset.load());
    EXPECT_EQ(again.meter_peak.load(), peak_before);
    EXPECT_EQ(again.meter_gmax.load(), 1.0f);
    EXPECT_EQ(again.meter_gmin.load(), 1.0f);

    Tarnex fresh;
    fresh.setup(4, 96000, -6.0f, 0.01f);
    // Gives the fresh engine a pending request as well, so that both open a new meter range in
    // their first block.
    fresh.take_meter(p, gmax, gmin);
    Signal in = music(4, 20000, 96000, 2.5, 2);
    Signal a = run_blocks(again, in, {256});
    Signal b = run_blocks(fresh, in, {256});
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(same_bits("output", a[c].data(), b[c].data(), 20000));
    }
    EXPECT_EQ(again.gain, fresh.gain);
    EXPECT_EQ(again.meter_peak.load(), fresh.meter_peak.load());
    EXPECT_EQ(again.meter_gmin.load(), fresh.meter_gmin.load());
}

// Silence and signals whose peaks stay at or below the threshold level come
// out exactly, delayed by delay_len, with the gain at exactly 1.0.
TEST(Tarnex, BelowThresholdPassesExactly)
{
    // Each amplitude is at or just under its threshold level: -6 dB is 0.501, -10 dB is 0.316 and
    // -3 dB is 0.708.
    const struct
    {
        float rate;
        int channels;
        float thr_db;
        float amp; // largest magnitude; 0 is silence
        bool square;
    } table[] = {
        {48000, 2, 0.0f, 0.0f, false},  {44100, 3, -6.0f, 0.5f, false},
        {96000, 1, 0.0f, 1.0f, true},   {192000, 16, -10.0f, 0.3f, false},
        {22050, 5, 0.0f, 1.0f, false},  {65001, 2, -3.0f, 0.7f, false},
    };
    for (const auto &r : table) {
        SCOPED_TRACE(::testing::Message() << r.rate << " Hz, " << r.thr_db << " dB, amp " << r.amp);
        const int frames = 9000;
        Signal in = music(r.channels, frames, r.rate, 1.0, 3);
        for (auto &ch : in) {
            for (int n = 0; n < frames; ++n) {
                // The square wave changes sign every 37 frames and sits at full scale throughout,
                // the largest input that 0 dB lets through unchanged.
                float x = r.square ? ((n / 37) % 2 ? 1.0f : -1.0f) : ch[n];
                // With amp 0 this yields negative zeros, so even silence has a sign bit that must
                // come through.
                ch[n] = std::max(-r.amp, std::min(r.amp, x));
            }
        }
        Tarnex e;
        e.setup(r.channels, r.rate, r.thr_db, 0.01f);
        Signal out = run_blocks(e, in, {256, 7, 1000});
        const int d = e.delay_len;
        for (int c = 0; c < r.channels; ++c) {
            SCOPED_TRACE(c);
            std::vector<float> want(frames, 0.0f);
            // The last d input frames have not left the delay line when the signal ends, so they
            // are left out.
            std::copy(in[c].begin(), in[c].end() - d, want.begin() + d);
            EXPECT_TRUE(same_bits("output", out[c].data(), want.data(), frames));
        }
        float p, gmax, gmin;
        e.take_meter(p, gmax, gmin);
        // The meter peak is relative to the threshold: 1.0 means a sample exactly at the level.
        EXPECT_LE(p, 1.0f);
        EXPECT_EQ(gmax, 1.0f);
        EXPECT_EQ(gmin, 1.0f);
        EXPECT_EQ(e.gain, 1.0f);
    }
}

TEST(Tarnex, FirstDelayLenOutputsAreZero)
{
    for (float rate : {22050.0f, 48000.0f, 130001.0f, 826667.0f}) {
        SCOPED_TRACE(rate);
        Tarnex e;
        e.setup(3, rate, -6.0f, 0.01f);
        Signal in = music(3, 4000, rate, 2.5, 4);
        // A known non-zero first sample makes sure that the output directly after the delay can be
        // told from the initial zeros.
        for (auto &ch : in) ch[0] = 0.9f;
        Signal out = run_blocks(e, in, {7});
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            for (int n = 0; n < e.delay_len; ++n) ASSERT_EQ(bits(out[c][n]), 0u) << "frame " << n;
            EXPECT_NE(out[c][e.delay_len], 0.0f);
        }
    }
}

// At 0 dB the threshold level is full scale: only a sample beyond 1.0 in
// magnitude lowers the fast target.
TEST(Tarnex, ZeroDbReducesOnlyBeyondFullScale)
{
    // The smallest float above 1.0, to show that the comparison has no margin.
    const float above = std::nextafter(1.0f, 2.0f);
    const struct
    {
        float x;
        float target;
    } table[] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {above, 1.0f / above}, {-above, 1.0f / above},
                 {1.5f, 1.0f / 1.5f}};
    for (const auto &r : table) {
        SCOPED_TRACE(r.x);
        Tarnex e;
        e.setup(1, 48000, 0.0f, 0.01f);
        std::vector<float> in(504, 0.0f);
        // 504 is 63 subdivisions of 8, and frame 500 lies in the last one, 496 to 503, so its peak
        // has just been fed when the call returns.
        in[500] = r.x; // the block ends with the subdivision of r.x
        float *p = in.data();
        e.run(504, &p);
        EXPECT_EQ(e.hold_fast.held_min, r.target);
        // At 0 dB the scale is exactly 1, so the peak is the sample's own magnitude.
        EXPECT_EQ(e.meter_peak.load(), std::fabs(r.x));
        // For the value just above 1.0 the target is about 1e-7 below 1. The first smoothing step
        // moves by less than half a float step and rounds back to 1, so the gain does not stir.
        EXPECT_EQ(e.gain < 1.0f, r.target < 0.9f);
    }
}

// A single sample of 1.0 at 48 kHz and -6 dB.
TEST(Tarnex, SingleSampleAt48kAndMinus6Db)
{
    Tarnex e;
    e.setup(2, 48000, -6.0f, 0.01f);
    const int n0 = 203;                 // in the subdivision of frames 200 to 207
    const int end = 207;                // where that subdivision ends
    const int gone = end + 9 * 8;       // the tenth feed: out of the 9-long window
    const float level = 0.50118723f;    // 10^(-6/20)
    Signal sig(2, std::vector<float>(800, 0.0f));
    // One lone sample hardly moves the low-passed detector: 3140 / 48000 is about 0.065, and times
    // 1.995 that is 0.13, far below 1. The fast path alone sets the gain here.
    sig[1][n0] = 1.0f;
    Stepper s{e, sig};
    std::vector<float> gain, target;
    while (s.pos < 800) {
        s.step();
        gain.push_back(e.gain);
        target.push_back(std::min(e.smooth_fast, e.smooth_slow));
        // One frame before the subdivision ends, the sample is already in the line but its peak
        // has not been fed to the hold.
        if (s.pos - 1 == end - 1) {
            EXPECT_EQ(e.hold_fast.held_min, 1.0f);
        }
        if (s.pos - 1 == end) {
            EXPECT_NEAR(e.hold_fast.held_min, 0.501f, 0.0005f);
            // The peak is 1.0, so the scaled peak is the scale itself and the target its exact
            // reciprocal.
            EXPECT_EQ(e.hold_fast.held_min, 1.0f / e.limit_scale.load());
        }
    }
    EXPECT_EQ(gain[end - 1], 1.0f);
    EXPECT_LT(gain[end], 1.0f); // falls in the gain stage of the same chunk
    // The sample leaves the delay at frame 267, after 61 gain steps towards the target counted
    // from frame 207, which is enough to come within 0.1 percent.
    EXPECT_NEAR(sig[1][n0 + 64], level, level * 0.001f);
    for (int n = 0; n < 800; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(sig[0][n], 0.0f);
        if (n != n0 + 64) {
            ASSERT_EQ(sig[1][n], 0.0f);
        }
    }
    // The nine feeds from frame 207 to frame 271 keep the low target, and it lasts until the feed
    // at 279. Until then the gain may only fall or stand still.
    for (int n = end + 1; n < gone; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LE(gain[n], gain[n - 1]);
    }
    // Rising from here at the release rate, 1/480 of the distance per
    // sample at 10 ms.
    ASSERT_GT(gain[gone], gain[gone - 1]);
    // The smoothed target has moved in the same frame before the gain does, so the step is
    // measured from the new target and the previous gain.
    EXPECT_NEAR(gain[gone] - gain[gone - 1], (target[gone] - gain[gone - 1]) / 480.0f, 1e-7f);
}

// A new threshold takes effect at the next subdivision end, wherever in the
// subdivision it arrives.
TEST(Tarnex, ThresholdUsedFromNextSubdivisionEnd)
{
    const int frames = 1600;
    Signal in = music(2, frames, 48000, 0.45, 6);
    in[0][801] = 1.5f; // in the subdivision of frames 800 to 807
    in[1][812] = 1.2f; // and in the next one
    // The change is made just before frame at is run; -1 matches no frame and gives the run
    // without a change.
    auto run_with_change = [&](int at, std::vector<float> &gains) {
        Tarnex e;
        e.setup(2, 48000, 0.0f, 0.01f);
        Signal sig = in;
        Stepper s{e, sig};
        while (s.pos < frames) {
            if (s.pos == at) e.set_limit_db(-6.0f);
            s.step();
            gains.push_back(e.gain);
        }
        return sig;
    };
    std::vector<float> g_mid, g_start, g_after, g_none;
    Signal mid = run_with_change(803, g_mid);
    Signal start = run_with_change(800, g_start);
    Signal after = run_with_change(808, g_after);
    run_with_change(-1, g_none);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // Changes at frames 800 and 803 both come before the peak of 800 to 807 is judged at 807,
        // so they cannot be told apart.
        EXPECT_TRUE(same_bits("output", mid[c].data(), start[c].data(), frames));
    }
    for (int n = 0; n < 807; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(g_mid[n], g_none[n]);
    }
    // At 807 the 1.5 peak gives a target of 1 / 1.5 = 0.667 at 0 dB but about 0.334 at -6 dB.
    EXPECT_NE(g_mid[807], g_none[807]);
    EXPECT_EQ(g_after[807], g_none[807]);
    // The late change first counts at 815. The 1.2 peak then asks for about 0.418, lower than the
    // 0.667 still held, so the gain differs.
    EXPECT_NE(g_after[815], g_none[815]);
}

// A new release time takes effect from the next gain step.
TEST(Tarnex, ReleaseUsedFromNextSample)
{
    const int frames = 3000;
    Signal in(1, std::vector<float>(frames, 0.0f));
    // The alternating sign keeps the low-passed level small, so the slow path stays at 1 and the
    // recovery depends on the fast path and the release alone.
    for (int n = 100; n < 300; ++n) in[0][n] = (n % 2 ? 2.0f : -2.0f);
    auto run_with_change = [&](int at) {
        Tarnex e;
        e.setup(1, 48000, 0.0f, 0.01f);
        Signal sig = in;
        Stepper s{e, sig};
        std::vector<float> gains;
        while (s.pos < frames) {
            if (s.pos == at) e.set_recovery(0.2f);
            s.step();
            gains.push_back(e.gain);
        }
        return gains;
    };
    std::vector<float> none = run_with_change(-1);
    const int r = 1501; // rising by then: the burst left the holds long ago
    ASSERT_GT(none[r], none[r - 1]);
    ASSERT_LT(none[r], 1.0f);
    std::vector<float> at = run_with_change(r);
    std::vector<float> next = run_with_change(r + 1);
    for (int n = 0; n < r; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(at[n], none[n]);
    }
    // 0.2 s gives a step of 1/9600 of the distance instead of 1/480, so the gain rises more slowly
    // from the very frame of the change.
    EXPECT_LT(at[r], none[r]);
    // The later change must leave frame r alone, which shows that it does not act one frame early.
    EXPECT_EQ(next[r], none[r]);
    EXPECT_LT(next[r + 1], none[r + 1]);
}

// Where no call cuts a subdivision, the output does not depend on the sizes
// of the calls.
TEST(Tarnex, BlockSizeIndependenceWhereNoSubdivisionIsCut)
{
    // All sizes are multiples of the subdivision, 8 or 32 frames, and so is what remains for the
    // last call. With a cut, the frames before it would get their gain before the subdivision's
    // peak is known; uncut, all of them use the new target.
    const struct
    {
        float rate;
        std::vector<std::vector<int>> patterns;
    } table[] = {
        {48000, {{8}, {64}, {1000}, {8, 64, 1000, 16, 24}}},
        {192000, {{32}, {96, 1024}, {4064, 32}}},
    };
    for (const auto &r : table) {
        SCOPED_TRACE(r.rate);
        Signal in = music(3, 4096, r.rate, 2.5, 7);
        Tarnex whole;
        whole.setup(3, r.rate, -6.0f, 0.01f);
        Signal want = run_blocks(whole, in, {4096});
        for (size_t p = 0; p < r.patterns.size(); ++p) {
            SCOPED_TRACE(p);
            Tarnex e;
            e.setup(3, r.rate, -6.0f, 0.01f);
            Signal got = run_blocks(e, in, r.patterns[p]);
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(same_bits("output", got[c].data(), want[c].data(), 4096));
            EXPECT_EQ(e.gain, whole.gain);
        }
    }
}

// frames = 0 touches no audio but still consumes a pending reset request.
TEST(Tarnex, ZeroFramesConsumesPendingReset)
{
    Tarnex e;
    e.setup(2, 48000, -6.0f, 0.01f);
    // 3001 frames end one frame into a subdivision, so the empty call meets a partly filled one.
    Signal in = music(2, 3001, 48000, 2.5, 8);
    run_blocks(e, in, {3001});
    float p, gmax, gmin;
    e.take_meter(p, gmax, gmin);
    ASSERT_GT(p, 1.0f);
    ASSERT_LT(gmin, gmax);
    const int read_pos = e.read_pos, sub_left = e.sub_left;
    const float gain = e.gain;

    // A recognisable value, to notice any write to the buffers.
    Signal sentinel(2, std::vector<float>(4, 0.25f));
    e.run(0, ptrs(sentinel).data());
    EXPECT_FALSE(e.meter_reset.load());
    EXPECT_EQ(e.meter_peak.load(), 0.0f);
    // The new range starts with its ends crossed: the old minimum becomes the maximum and the old
    // maximum the minimum.
    EXPECT_EQ(e.meter_gmax.load(), gmin);
    EXPECT_EQ(e.meter_gmin.load(), gmax);
    EXPECT_EQ(e.read_pos, read_pos);
    EXPECT_EQ(e.sub_left, sub_left);
    EXPECT_EQ(e.gain, gain);
    for (auto &ch : sentinel)
        for (float x : ch) EXPECT_EQ(x, 0.25f);

    e.run(0, ptrs(sentinel).data()); // no request pending: nothing changes
    EXPECT_EQ(e.meter_gmax.load(), gmin);
    EXPECT_EQ(e.meter_gmin.load(), gmax);
}

// Each range starts from the far ends of the one before, so consecutive
// ranges overlap; the peak is the highest subdivision peak since the take.
TEST(Tarnex, MeterRangesOverlap)
{
    Tarnex e;
    e.setup(1, 48000, -6.0f, 0.01f);
    // Two seconds of a constant level, long enough for the gain to stop moving altogether.
    Signal dc(1, std::vector<float>(96000, 1.0f));
    run_blocks(e, dc, {256});
    float p0, gmax0, gmin0;
    e.take_meter(p0, gmax0, gmin0);
    // The gain started at 1.0, so the first range reaches from there down to the settled value.
    ASSERT_EQ(gmax0, 1.0f);
    ASSERT_LT(gmin0, 0.51f);

    Signal block(1, std::vector<float>(256, 1.0f));
    const float g = e.gain;
    e.run(256, ptrs(block).data());
    ASSERT_EQ(e.gain, g) << "the gain has settled";
    float p1, gmax1, gmin1;
    e.take_meter(p1, gmax1, gmin1);
    // Every sample is 1.0, so the scaled peak is the scale itself.
    EXPECT_EQ(p1, e.limit_scale.load());
    EXPECT_EQ(gmin1, std::min(gmax0, g));
    // gmin0 includes the settled gain, so the larger of the two is g: the old high end remains
    // only as the new minimum's starting point.
    EXPECT_EQ(gmax1, std::max(gmin0, g));

    block[0].assign(256, 1.0f);
    e.run(256, ptrs(block).data());
    float p2, gmax2, gmin2;
    e.take_meter(p2, gmax2, gmin2);
    // The range before was already g at both ends, so with a steady gain nothing older is left.
    EXPECT_EQ(gmin2, g);
    EXPECT_EQ(gmax2, g);

    block[0].assign(3, 1.0f); // ends no subdivision
    e.run(3, ptrs(block).data());
    float p3, gmax3, gmin3;
    e.take_meter(p3, gmax3, gmin3);
    // The blocks so far were multiples of 8, so these three frames stay inside a subdivision and
    // no peak has been judged since the take.
    EXPECT_EQ(p3, 0.0f);

    // Over a changing signal, every range overlaps the one before.
    Signal in = music(1, 48000, 48000, 2.5, 9);
    float prev_max = gmax3, prev_min = gmin3;
    for (int pos = 0, n = 0; pos < 48000; ++n) {
        SCOPED_TRACE(n);
        const int k = std::min(100 + 37 * (n % 11), 48000 - pos);
        std::vector<float *> p{in[0].data() + pos};
        e.run(k, p.data());
        pos += k;
        float pk, gmax, gmin;
        e.take_meter(pk, gmax, gmin);
        // Two ranges overlap when each one's low end is not above the other's high end, which
        // these two checks state together.
        ASSERT_LE(gmin, prev_max);
        ASSERT_GE(gmax, prev_min);
        prev_max = gmax;
        prev_min = gmin;
    }
}

TEST(Tarnex, BuffersBeyondTheSixteenthAreNotTouched)
{
    vt_engine::Twin t;
    t.setup(17, 48000, -6.0f, 0.01f);
    EXPECT_EQ(t.eng.channel_count, 16);
    Signal in = music(17, 3000, 48000, 2.5, 10);
    Signal out = in;
    for (int pos = 0; pos < 3000; pos += 250) ASSERT_TRUE(t.run(in, pos, 250, &out));
    // Index 16 is the seventeenth channel. It has to equal the input at the same frame, with
    // neither delay nor gain applied.
    EXPECT_TRUE(same_bits("channel 17", out[16].data(), in[16].data(), 3000));
}

// Without channels, run only moves its counters on.
TEST(Tarnex, NoChannelsKeepsGainAtOne)
{
    for (int ch : {0, -2}) {
        SCOPED_TRACE(ch);
        Tarnex e;
        e.setup(ch, 48000, -6.0f, 0.01f);
        e.run(100, nullptr);
        EXPECT_EQ(e.read_pos, 100);
        // 100 frames are 12 whole subdivisions and 4 frames more, which leaves 4 of 8. The 12
        // subdivisions are one slow step of 8 and 4 more, so 4 are left there too.
        EXPECT_EQ(e.sub_left, 4);
        EXPECT_EQ(e.slow_left, 4);
        EXPECT_EQ(e.gain, 1.0f);
        EXPECT_EQ(e.hold_fast.held_min, 1.0f);
        EXPECT_EQ(e.hold_slow.held_min, 1.0f);
        EXPECT_EQ(e.meter_gmin.load(), 1.0f);
        EXPECT_EQ(e.meter_peak.load(), 0.0f);
    }
}

// Above 826,666 Hz the engine still limits as it does at 192 kHz.
TEST(Tarnex, VeryHighRatesStillLimit)
{
    // 192 kHz serves as the ordinary case; the others use subdivisions of 64 and 128 frames.
    for (float rate : {192000.0f, 826667.0f, 1700000.0f, 3072000.0f}) {
        SCOPED_TRACE(rate);
        Tarnex e;
        e.setup(2, rate, -6.0f, 0.05f);
        const int frames = static_cast<int>(rate * 0.2f);
        Signal in(2, std::vector<float>(frames));
        // The channels are one radian apart, so their peaks fall at different times under the
        // shared gain. The level drops to 0.6 after 25000 frames, still above the threshold of
        // 0.501.
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < frames; ++n)
                in[c][n] = static_cast<float>(2.0 * std::sin(6.2831853 * 200.0 * n / rate + c)
                                              * (n % 50000 < 25000 ? 1.0 : 0.3));
        Signal out = run_blocks(e, in, {1024});
        const float level = 1.0f / e.limit_scale.load();
        float top = 0.0f;
        for (auto &ch : out)
            for (float x : ch) top = std::max(top, std::fabs(x));
        EXPECT_LE(top, level * 1.01f);
        // The lower bound catches the opposite error, a gain pulled down further than the
        // threshold asks.
        EXPECT_GT(top, level * 0.95f);
    }
}

} // namespace

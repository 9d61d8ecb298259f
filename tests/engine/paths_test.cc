// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The engine's vector paths: on a processor with AVX2, the SSE2 and the AVX2
// path give the same bits for the same input, in both modes, for every
// channel count (each lays its lanes out differently), and an engine that
// changes path between blocks carries on as if it had not. The choice at
// setup follows the processor and VOMRA_ENGINE.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/harness.h"

namespace {

using vt_engine::same_bits;
using vt_engine::Signal;

using Path = Tarnex::Path;

// Music-like input with a NaN and an infinity now and then.
Signal input(int channels, int frames, float rate, uint32_t seed)
{
    Signal s = vt_engine::music(channels, frames, rate, 2.0, seed);
    // A second generator with the same seed as the music, so a given seed puts the bad samples at
    // the same frames in every run.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> where(0, frames - 1);
    for (int c = 0; c < channels; ++c) {
        s[c][where(gen)] = std::numeric_limits<float>::quiet_NaN();
        // Each channel gets one NaN and one infinity; if both draws land on the same frame, the
        // infinity overwrites the NaN.
        s[c][where(gen)] = -std::numeric_limits<float>::infinity();
    }
    return s;
}

::testing::AssertionResult same_state(const Tarnex &a, const Tarnex &b)
{
    // The pairs go through same_bits, not ==, so 0.0 and -0.0 count as different and two NaNs with
    // equal bits count as the same.
    const struct
    {
        const char *what;
        float x, y;
    } f[] = {{"gain", a.gain, b.gain},
             {"smooth_fast", a.smooth_fast, b.smooth_fast},
             {"smooth_slow", a.smooth_slow, b.smooth_slow},
             {"peak_full", a.peak_full, b.peak_full},
             {"peak_low", a.peak_low, b.peak_low},
             {"hold_fast", a.hold_fast.held_min, b.hold_fast.held_min},
             {"hold_slow", a.hold_slow.held_min, b.hold_slow.held_min},
             {"meter_peak", a.meter_peak.load(), b.meter_peak.load()},
             {"meter_gmax", a.meter_gmax.load(), b.meter_gmax.load()},
             {"meter_gmin", a.meter_gmin.load(), b.meter_gmin.load()}};
    for (const auto &x : f) {
        auto r = same_bits(x.what, x.x, x.y);
        if (!r) return r;
    }
    // The bound comes from a alone, so both engines must have been set up with the same channel
    // count.
    for (int c = 0; c < a.channel_count; ++c) {
        auto r = same_bits("lp_state", a.lp_state[c], b.lp_state[c]);
        if (!r) return r << " (channel " << c << ")";
    }
    if (a.read_pos != b.read_pos || a.sub_left != b.sub_left || a.slow_left != b.slow_left)
        return ::testing::AssertionFailure() << "counters differ";
    return ::testing::AssertionSuccess();
}

// Three engines on the same blocks: one on SSE2, one on AVX2, one changing
// path every few blocks; outputs and state compared after every block.
TEST(EnginePaths, SameBitsOnBothPathsForEveryChannelCount)
{
    if (!Tarnex::has_path(Path::avx2)) GTEST_SKIP() << "this processor has no AVX2";
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f};
    for (int tp = 0; tp < 2; ++tp) {
        for (int ch = 1; ch <= Tarnex::MAX_CHANNELS; ++ch) {
            // Neighbouring channel counts and the two modes take different rates: one channel runs
            // at 48000 Hz in sample-peak mode and at 96000 Hz in true-peak mode.
            const float rate = rates[(ch + tp) % 4];
            SCOPED_TRACE(std::string(tp ? "true peak, " : "sample peak, ") + std::to_string(ch) +
                         " channels, " + std::to_string(static_cast<int>(rate)) + " Hz");
            const int frames = 6000;
            const Signal in = input(ch, frames, rate, 40 + ch);
            Tarnex e[3];
            for (Tarnex &x : e) x.setup(ch, rate, -3.0f, 0.02f, tp != 0);
            // Setup picks a path itself, so the paths are forced only after it.
            ASSERT_TRUE(e[0].use_path(Path::sse2));
            ASSERT_TRUE(e[1].use_path(Path::avx2));
            // The engines work in place, so each needs its own copy of the input; what starts as
            // input becomes output block by block.
            Signal out[3] = {in, in, in};
            std::mt19937 gen(ch);
            // Zero is a valid draw: an empty block must leave the engines in equal states too. It
            // advances n but not pos.
            std::uniform_int_distribution<int> len(0, 300);
            std::vector<float *> p(ch);
            for (int pos = 0, n = 0; pos < frames; ++n) {
                const int k = std::min(len(gen), frames - pos);
                // Blocks 0, 3, 6 and so on run on AVX2 and the two after each on SSE2, so state
                // written by one path is read by the other.
                e[2].use_path(n % 3 ? Path::sse2 : Path::avx2);
                if (n % 5 == 2)
                    for (Tarnex &x : e) x.set_limit_db(-0.5f * static_cast<float>(n % 13));
                for (int i = 0; i < 3; ++i) {
                    for (int c = 0; c < ch; ++c) p[c] = out[i][c].data() + pos;
                    e[i].run(k, p.data());
                    // All three engines take the meter after the same blocks; taking it restarts
                    // its values, so a take on one engine alone would make same_state fail.
                    if (n % 4 == 1) {
                        float peak, gmax, gmin;
                        e[i].take_meter(peak, gmax, gmin);
                    }
                }
                // Engine 0, on SSE2 throughout, is the reference for the other two.
                for (int i = 1; i < 3; ++i) {
                    for (int c = 0; c < ch; ++c)
                        ASSERT_TRUE(same_bits("output", out[i][c].data() + pos,
                                              out[0][c].data() + pos, k))
                            << "engine " << i << ", channel " << c << ", block " << n;
                    ASSERT_TRUE(same_state(e[i], e[0])) << "engine " << i << ", block " << n;
                }
                pos += k;
            }
            EXPECT_LT(e[0].meter_gmin.load(), 0.5f) << "the input must be limited hard";
        }
    }
}

TEST(EnginePaths, ChosenAtSetupFromTheProcessorAndVOMRA_ENGINE)
{
    const bool wide = Tarnex::has_path(Path::avx2);
    const Path best = wide ? Path::avx2 : Path::sse2;
    EXPECT_TRUE(Tarnex::has_path(Path::sse2));
    const char *old = std::getenv("VOMRA_ENGINE");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv;
    // afterwards old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    // The order of the rows matters: "SSE2" is as unknown as "avx512", but expects silence because
    // the row before it has already used up that message.
    const struct
    {
        const char *value; // null: unset
        Path want;
        const char *message;
    } cases[] = {
        {nullptr, best, ""},
        {"", best, ""},
        {"sse2", Path::sse2, ""},
        {"avx2", best, wide ? "" : "Ignoring VOMRA_ENGINE=\"avx2\": this processor has no AVX2.\n"},
        {"avx512", best, "Ignoring VOMRA_ENGINE=\"avx512\": it is not sse2 or avx2.\n"},
        // Said once a process.
        {"SSE2", best, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value ? k.value : "(unset)");
        if (k.value)
            setenv("VOMRA_ENGINE", k.value, 1);
        else
            unsetenv("VOMRA_ENGINE");
        // Sample-peak mode goes first and gets the row's message; the second setup with the same
        // value must print nothing.
        for (bool tp : {false, true}) {
            Tarnex e;
            ::testing::internal::CaptureStderr();
            e.setup(2, 48000.0f, -1.0f, 0.01f, tp);
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(e.path, k.want);
            // The interpolator's width must follow the chosen path in both modes.
            EXPECT_EQ(e.tp_interp.wide, k.want == Path::avx2 ? 1 : 0);
            EXPECT_EQ(said, tp ? "" : k.message);
        }
    }
    if (old)
        setenv("VOMRA_ENGINE", saved.c_str(), 1);
    else
        unsetenv("VOMRA_ENGINE");
    Tarnex e;
    e.setup(2, 48000.0f, -1.0f, 0.01f);
    ASSERT_TRUE(e.use_path(Path::sse2));
    // On a processor without AVX2 the request returns false and the engine stays on SSE2, which is
    // then also best.
    EXPECT_EQ(e.use_path(Path::avx2), wide);
    EXPECT_EQ(e.path, best);
    EXPECT_TRUE(e.use_path(Path::sse2));
    EXPECT_EQ(e.path, Path::sse2);
}

} // namespace

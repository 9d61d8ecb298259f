// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The input-gain ramp that the JACK client and the LV2 plugin share: ramp
// lengths by rate, where blocks are cut, and the gain along a ramp.

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "engine/gainramp.h"

namespace {

TEST(Gainramp, LengthIsAThirtiethOfASecond)
{
    const struct
    {
        uint32_t rate;
        int length;
    } cases[] = {{48000, 1600}, {44100, 1470}, {96000, 3200}, {8000, 266}, {29, 1}, {0, 1}};
    for (auto &c : cases) {
        Gainramp r;
        r.setup(c.rate);
        EXPECT_EQ(r.length(), c.length) << c.rate << " Hz";
    }
}

// Blocks are cut exactly where a ramp ends, whatever their sizes.
TEST(Gainramp, BlocksAreCutAtRampEnds)
{
    const struct
    {
        std::vector<int> blocks;
        std::vector<std::vector<int>> chunks;
    } cases[] = {
        {{1024, 1024, 1024, 1024}, {{1024}, {576, 448}, {1024}, {128, 896}}},
        {{1600, 1601}, {{1600}, {1600, 1}}},
        {{4000}, {{1600, 1600, 800}}},
        {{1, 1599, 1}, {{1}, {1599}, {1}}},
    };
    for (auto &c : cases) {
        Gainramp r;
        r.setup(48000);
        for (size_t b = 0; b < c.blocks.size(); b++) {
            std::vector<int> got;
            for (int left = c.blocks[b]; left > 0;) {
                int k = r.next_chunk(left);
                got.push_back(k);
                left -= k;
            }
            EXPECT_EQ(got, c.chunks[b]) << "block " << b;
        }
    }
}

// Runs frames of ones through the ramp in blocks of `block`, in place.
std::vector<float> gains(Gainramp &r, int frames, int block)
{
    std::vector<float> g(frames, 1.0f);
    for (int pos = 0; pos < frames;) {
        int k = r.next_chunk(std::min(block, frames - pos));
        float *p = g.data() + pos;
        r.apply(&p, &p, 1, k);
        pos += k;
    }
    return g;
}

void expect_ramp(const std::vector<float> &g, int start, float from, float to)
{
    const float step = (to - from) / 1600.0f;
    float before = from;
    for (int j = start; j < start + 1600; j++) {
        ASSERT_NEAR(g[j] - before, step, 2e-6f) << "frame " << j;
        before = g[j];
    }
    EXPECT_NEAR(g[start + 1599], to, 1e-4f);
}

// A new target is seen at the next ramp end only and then reached along a
// straight line over one ramp; a target set during a ramp waits for it.
TEST(Gainramp, TargetIsReachedInAStraightLineOverOneRamp)
{
    Gainramp r;
    r.setup(48000);
    r.reset(1.0f);
    std::vector<float> steady = gains(r, 1000, 64);
    for (int j = 0; j < 1000; j++) ASSERT_EQ(steady[j], 1.0f) << j;
    r.set_gain_db(6.0f);
    const float up = exp2f(6.0f * 0.1660964f), down = exp2f(-6.0f * 0.1660964f);
    std::vector<float> g = gains(r, 600, 64);  // the first ramp's last 600
    for (int j = 0; j < 600; j++) ASSERT_EQ(g[j], 1.0f) << j;
    g = gains(r, 800, 100);
    r.set_gain_db(-6.0f);  // inside the ramp to +6 dB
    std::vector<float> rest = gains(r, 2400, 333);
    g.insert(g.end(), rest.begin(), rest.end());
    // Each frame rises by one step, within the rounding of one addition; a
    // ramp's end misses its target by the rounding of its 1600 sums.
    expect_ramp(g, 0, 1.0f, up);
    expect_ramp(g, 1600, g[1599], down);
    EXPECT_NEAR(r.gain(), down, 1e-4f);
}

// reset() jumps to a gain with no ramp running, so the first chunk looks
// at the target at once; every channel of a chunk gets the same gains.
TEST(Gainramp, ChannelsShareTheGainAndResetJumps)
{
    Gainramp r;
    r.setup(44100);
    r.reset(2.0f);
    EXPECT_EQ(r.gain(), 2.0f);
    r.set_target(0.5f);
    std::vector<float> a(3000, 1.0f), b(3000, -2.0f), out_a(3000), out_b(3000);
    for (int pos = 0; pos < 3000;) {
        int k = r.next_chunk(3000 - pos);
        const float *in[2] = {a.data() + pos, b.data() + pos};
        float *out[2] = {out_a.data() + pos, out_b.data() + pos};
        r.apply(in, out, 2, k);
        pos += k;
    }
    EXPECT_EQ(out_a[0], 2.0f + (0.5f - 2.0f) / 1470.0f);
    for (int j = 0; j < 3000; j++) ASSERT_EQ(out_b[j], -2.0f * out_a[j]) << j;
    EXPECT_NEAR(out_a[1469], 0.5f, 1e-4f);
    EXPECT_NEAR(out_a[2999], 0.5f, 1e-4f);
}

}  // namespace

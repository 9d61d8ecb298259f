// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The plugins' meter port: each run with frames posts the meter take it
// made, one event; a run without frames, or with too little room, posts
// none; the audio is the same whether the port is connected or not.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "lv2/metertake.h"
#include "tests/support/lv2host.h"

namespace {

const int RATE = 48000;
const int BLOCK = 512;
const int LAYOUTS[] = {1, 2, 6, 8};

// The generator starts from the same seed on each call, so two plugins with the same layout and
// amplitude get identical input. The comparison of two instances below depends on this.
void fill_noise(vt::Lv2limiter &p, float amplitude)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (auto &ch : p.in)
        for (float &x : ch) x = u(rng);
}

// The takes in the sequence the last run wrote.
std::vector<metertake::Take> takes(vt::Lv2limiter &p)
{
    // The numbers for the atom types come from the plugin's own URID map. Numbers from another map
    // need not match the types written in its events.
    metertake::Urids u;
    const LV2_Feature *features[] = {p.urids().feature(), nullptr};
    metertake::map_urids(features, u);
    std::vector<metertake::Take> out;
    const LV2_Atom_Sequence *seq = p.notify();
    EXPECT_EQ(seq->atom.type, u.sequence);
    // The walk is bounded by the sequence's atom size, so a sequence holding only its body header
    // gives an empty vector.
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
    {
        metertake::Take t;
        EXPECT_EQ(ev->time.frames, 0);
        EXPECT_TRUE(metertake::read(&ev->body, u, t));
        out.push_back(t);
    }
    return out;
}

TEST(NotifyPort, EachRunPostsTheTakeThatTheReductionPortShows)
{
    vt::Lv2world world;
    for (int channels : LAYOUTS) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        vt::Lv2limiter p(world, channels, RATE, BLOCK);
        ASSERT_TRUE(p.ok());
        p.connect_notify(256);
        p.activate();
        p.threshold = -6.0f;
        fill_noise(p, 2.0f);
        for (int b = 0; b < 20; b++) {
            SCOPED_TRACE(b);
            p.run(BLOCK);
            std::vector<metertake::Take> t = takes(p);
            ASSERT_EQ(t.size(), 1u);
            // Peaks of 6 dB and more over the threshold, limited.
            EXPECT_GT(t[0].peak, 1.5f);
            EXPECT_LE(t[0].gmax, 1.0f);
            EXPECT_LT(t[0].gmin, t[0].gmax);
            // Exact equality holds only if the port's value comes from the same lowest gain as the
            // posted take. A gmin of 0.25 reads as about 12.04 dB.
            EXPECT_EQ(p.reduction, -20.0f * log10f(t[0].gmin));
        }
    }
}

TEST(NotifyPort, PostsNothingWithoutFramesOrRoom)
{
    vt::Lv2world world;
    struct
    {
        uint32_t capacity;
        int frames;
    } cases[] = {{256, 0}, {16, BLOCK}, {sizeof(LV2_Atom_Sequence_Body), BLOCK}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " bytes, " + std::to_string(c.frames) +
                     " frames");
        vt::Lv2limiter p(world, 2, RATE, BLOCK);
        p.connect_notify(c.capacity);
        p.activate();
        fill_noise(p, 2.0f);
        p.run(c.frames);
        // An empty sequence has the size of its body header, 8 bytes, not zero.
        EXPECT_EQ(p.notify()->atom.size, sizeof(LV2_Atom_Sequence_Body));
        EXPECT_TRUE(takes(p).empty());
    }
}

TEST(NotifyPort, AudioIsTheSameWithAndWithoutIt)
{
    vt::Lv2world world;
    for (int channels : LAYOUTS) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        vt::Lv2limiter with(world, channels, RATE, BLOCK), without(world, channels, RATE, BLOCK);
        with.connect_notify(256);
        for (vt::Lv2limiter *p : {&with, &without}) {
            p->activate();
            p->threshold = -4.0f;
            // Noise up to 1.5 raised by 6 dB reaches about 3.0 against a threshold near 0.63, so
            // the limiter is working while the outputs are compared.
            p->input = 6.0f;
            fill_noise(*p, 1.5f);
        }
        // Engine state carries over between blocks, so a divergence may only show in a later one.
        for (int b = 0; b < 40; b++) {
            with.run(BLOCK);
            without.run(BLOCK);
            for (int c = 0; c < channels; c++)
                ASSERT_EQ(memcmp(with.out[c].data(), without.out[c].data(), BLOCK * sizeof(float)),
                          0)
                    << "block " << b << ", channel " << c;
        }
    }
}

}  // namespace

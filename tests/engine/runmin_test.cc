// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tarnex.h"

namespace {

// Feeds known and random sequences to the sliding minimum and checks its result and its internal
// counters after each feed. Sequence is one row of the fixed table, with the expected result for
// every input; repeat builds the long rows. The random test keeps its own history of fed values
// and searches it directly, which covers each window length up to the size of the ring. A fresh
// Runmin is initialised for every sequence or length, so no state passes from one to the next.
struct Sequence
{
    const char *name;
    int hold;
    std::vector<float> in;
    std::vector<float> out;
    std::vector<int> counts; // hold_count after each feed; empty: not checked
};

// Takes v by value and returns it extended, so that calls can be nested to write runs one after
// another.
std::vector<float> repeat(std::vector<float> v, float x, int n)
{
    v.insert(v.end(), n, x);
    return v;
}

TEST(Runmin, Sequences)
{
    const Sequence table[] = {
        {"hold 1 passes every value", 1, {0.5f, 0.9f, 0.1f, 1.5f, 0.7f},
         {0.5f, 0.9f, 0.1f, 1.5f, 0.7f}, {1, 1, 1, 1, 1}},
        {"a dip is held for four feeds", 4, {0.9f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f},
         {0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.9f}, {}},
        {"a rising run rescans on every feed", 4,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
         {0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {4, 3, 2, 1, 1, 1, 1, 1}},
        {"values above 1.0 after init", 3, {1.5f, 1.2f, 1.8f, 1.9f, 2.0f},
         {1.0f, 1.0f, 1.2f, 1.2f, 1.8f}, {2, 1, 2, 1, 1}},
        {"equal values restart the hold", 4, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {4, 4, 4, 4, 4, 4}},
        {"the oldest of equal older values wins", 4, {0.3f, 0.6f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f},
         {0.3f, 0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.7f}, {4, 3, 2, 1, 1, 1, 1}},
        {"a new value wins over equal older ones", 4, {0.3f, 0.6f, 0.7f, 0.8f, 0.6f},
         {0.3f, 0.3f, 0.3f, 0.3f, 0.6f}, {4, 3, 2, 1, 4}},
        {"hold 32 reads the slot the next feed overwrites", 32,
         repeat(repeat({0.3f, 0.4f}, 0.9f, 30), 0.9f, 2),
         repeat(repeat(repeat({}, 0.3f, 32), 0.4f, 1), 0.9f, 1), {}},
    };
    for (const Sequence &s : table) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.in.size(), s.out.size());
        Runmin r;
        r.init(s.hold);
        for (size_t i = 0; i < s.in.size(); ++i) {
            SCOPED_TRACE(i);
            // Exact comparison is right here, since a minimum returns one of the fed values
            // unrounded.
            EXPECT_EQ(r.feed(s.in[i]), s.out[i]);
            EXPECT_EQ(r.held_min, s.out[i]);
            if (!s.counts.empty()) {
                EXPECT_EQ(r.hold_count, s.counts[i]);
            }
        }
    }
}

TEST(Runmin, InitFillsTheRing)
{
    Runmin r;
    r.init(7);
    EXPECT_EQ(r.hold_len, 7);
    EXPECT_EQ(r.hold_count, 7);
    EXPECT_EQ(r.write_index, 0);
    EXPECT_EQ(r.held_min, 1.0f);
    for (float v : r.ring) EXPECT_EQ(v, 1.0f);
}

// Against a brute-force window over random sequences, with many ties.
TEST(Runmin, KeepsTheWindowMinimumForEveryLength)
{
    std::mt19937 gen(5);
    // Thirteen levels over 2000 feeds make equal values frequent, which exercises the tie rules.
    std::uniform_int_distribution<int> level(0, 12);
    for (int hold = 1; hold <= Runmin::SIZE; ++hold) {
        SCOPED_TRACE(hold);
        Runmin r;
        r.init(hold);
        std::vector<float> fed(Runmin::SIZE, 1.0f); // init counts as feeds of 1.0
        for (int n = 0; n < 2000; ++n) {
            SCOPED_TRACE(n);
            float x = level(gen) / 10.0f; // up to 1.2, so above the initial 1.0 too
            fed.push_back(x);
            float got = r.feed(x);
            // Because of the 32 values put in front, the window is full from the first feed, even
            // at the largest length.
            float want = *std::min_element(fed.end() - hold, fed.end());
            ASSERT_EQ(got, want);
            ASSERT_GE(r.hold_count, 1);
            ASSERT_LE(r.hold_count, hold);
            // held_min was fed hold_len - hold_count feeds ago
            ASSERT_EQ(fed[fed.size() - 1 - (hold - r.hold_count)], got);
            // The write position is the number of real feeds modulo 32, so the 1.0 values from the
            // start are subtracted.
            ASSERT_EQ(r.write_index, static_cast<int>(fed.size() - Runmin::SIZE) & 31);
        }
    }
}

} // namespace

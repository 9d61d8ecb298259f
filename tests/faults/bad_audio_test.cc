// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Audio the limiter was not made for, through the running program on a
// real JACK server: samples that are not numbers or infinite, denormals,
// and sample rates far from 48 kHz.

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/faults/faults.h"

namespace {

// Where each part of the played signal begins, in frames at 48 kHz.
const unsigned RATE = 48000;
const size_t POISON = 4800;            // bad samples in silence
const size_t LOUD = POISON + 9600;     // bad samples in twice full scale
const size_t AFTER = LOUD + 9600;      // half scale, nothing bad
const size_t SETTLED = AFTER + 12000;  // release and holds have let go
const size_t END = SETTLED + 12000;

const float BAD[] = {NAN, INFINITY, -INFINITY, -NAN, 1e-40f, -1e-45f, FLT_MIN / 2, -FLT_MIN / 3};

// A bad sample every few frames, and runs of them longer than a period, in
// silence and in a signal that must be limited.
std::vector<float> poisoned()
{
    std::vector<float> v = ft::concat({ft::sine(0.5f, 997, POISON, RATE),
                                       ft::silence(LOUD - POISON),
                                       ft::sine(2.0f, 997, AFTER - LOUD, RATE),
                                       ft::sine(0.5f, 997, END - AFTER, RATE)});
    for (size_t i = POISON; i < AFTER; i += 7) v[i] = BAD[(i / 7) % 8];
    for (size_t run : {POISON + 3000, LOUD + 3000}) {
        std::fill(v.begin() + run, v.begin() + run + 600, NAN);
        std::fill(v.begin() + run + 1200, v.begin() + run + 1800, INFINITY);
        std::fill(v.begin() + run + 2400, v.begin() + run + 3000, -INFINITY);
    }
    return v;
}

// The same with silence where a sample is not finite (denormals stay).
std::vector<float> sanitized(std::vector<float> v)
{
    for (float &x : v)
        if (!std::isfinite(x)) x = 0.0f;
    return v;
}

uint32_t bits(float x)
{
    uint32_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

TEST(Audio, NonFiniteInputIsSilenceAndTheLimiterRecovers)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd(RATE, 256);
    std::string name = "nan" + vt::unique_tag();
    ft::Running prog =
        ft::start_program(xvfb, ft::args({"-name", name, "-s", jackd.name(), "-k", "3"}), name);
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    {
        // Channel 1 poisoned, channel 2 the same without the poison, both
        // under one gain; channel 3 a quiet tone beside them.
        std::vector<float> bad = poisoned(), clean = sanitized(bad);
        std::vector<float> quiet = ft::sine(0.3f, 440, END, RATE);
        vt::JackPeer peer(jackd.name(), 3);
        ASSERT_TRUE(peer.connect_to(name));
        ASSERT_TRUE(ft::take(peer, {bad, clean, quiet}, END + 1000));
        const std::vector<float> &out1 = peer.recorded(0), &out2 = peer.recorded(1),
                                 &out3 = peer.recorded(2);
        size_t lag = ft::onset(out3);
        ASSERT_GE(lag, ft::min_delay(RATE));
        ASSERT_LT(lag, 1000u);
        for (size_t i = 0; i < out1.size(); i++) {
            ASSERT_EQ(bits(out1[i]), bits(out2[i])) << "frame " << i;
            for (const std::vector<float> *out : {&out2, &out3}) {
                ASSERT_TRUE(std::isfinite((*out)[i])) << "frame " << i;
                // The limiter's own accuracy, poison or not.
                ASSERT_LE(fabsf((*out)[i]), 1.001f) << "frame " << i;
            }
        }
        // Poison alone lowers no gain (the look-ahead lowers it before the
        // loud part).
        EXPECT_EQ(ft::delayed_error(quiet, out3, lag, 0, LOUD - 1000), 0.0f);
        EXPECT_EQ(ft::delayed_error(clean, out1, lag, 0, LOUD - 1000), 0.0f);
        // Once the loud part with its poison has gone, all pass as before.
        for (auto c : {std::make_pair(&clean, &out1), std::make_pair(&quiet, &out3)})
            EXPECT_LT(ft::delayed_error(*c.first, *c.second, lag, SETTLED, END), 1e-5f);
    }
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
}

// Each rate the dummy driver runs at, from the lowest the program accepts:
// a sine below the threshold comes out unchanged, only delayed by the
// look-ahead.
struct RateCase
{
    unsigned rate;
    int period;
    bool audio;
};

class SampleRate : public ::testing::TestWithParam<RateCase>
{
protected:
    vt::Xvfb xvfb;
};

TEST_P(SampleRate, RunsAndQuietAudioPassesDelayed)
{
    const RateCase c = GetParam();
    vt::Jackd jackd((int) c.rate, c.period);
    ASSERT_TRUE(jackd.running()) << jackd.log();
    std::string name = "rate" + vt::unique_tag();
    ft::Running prog =
        ft::start_program(xvfb, ft::args({"-name", name, "-s", jackd.name()}), name);
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    if (c.audio) {
        vt::JackPeer peer(jackd.name(), 1);
        ASSERT_EQ(peer.rate(), c.rate);
        ASSERT_TRUE(peer.connect_to(name));
        // A quarter of a second of a tone well inside the band.
        size_t frames = c.rate / 4;
        std::vector<float> tone = ft::sine(0.7f, c.rate / 48.0, frames, c.rate);
        size_t extra = ft::min_delay(c.rate) + 64 + 4 * (size_t) c.period;
        ASSERT_TRUE(ft::take(peer, {tone}, frames + extra));
        const std::vector<float> &out = peer.recorded(0);
        size_t lag = ft::onset(out);
        EXPECT_GE(lag, ft::min_delay(c.rate));
        // The look-ahead is made of whole subdivisions of at most 64 frames;
        // the peer, both before and after the program in the graph, hears
        // it up to one period late.
        EXPECT_LE(lag, ft::min_delay(c.rate) + 64 + (size_t) c.period);
        EXPECT_EQ(ft::delayed_error(tone, out, lag, 0, frames + 64), 0.0f);
    }
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
}

INSTANTIATE_TEST_SUITE_P(DummyDriver, SampleRate,
                         ::testing::Values(RateCase{22050, 256, true}, RateCase{32000, 256, true},
                                           RateCase{44100, 256, true}, RateCase{48000, 256, true},
                                           RateCase{88200, 256, true}, RateCase{96000, 256, true},
                                           RateCase{192000, 256, true},
                                           RateCase{8000, 256, true},
                                           RateCase{1000000, 256, true}),
                         [](const ::testing::TestParamInfo<RateCase> &i) {
                             return std::to_string(i.param.rate) + "Hz";
                         });

// Far below the audio rates the limiter's filters are not stable (the
// detector's low-pass coefficient is 3140 / rate): the program refuses to
// run rather than let loud audio through or blow up.
TEST(LowSampleRate, IsRefusedWithAMessage)
{
    struct Case { unsigned rate; int period; } cases[] = {
        {7999, 256},
        // Periods of 50 ms, or the server's own time-outs of 5 s run out.
        {20, 1},
    };
    vt::Xvfb xvfb;
    for (auto &c : cases) {
        SCOPED_TRACE(c.rate);
        vt::Jackd jackd((int) c.rate, c.period);
        ASSERT_TRUE(jackd.running()) << jackd.log();
        vt::Proc p({vt::program_path(), "-s", jackd.name()}, {"DISPLAY=" + xvfb.display()});
        EXPECT_EQ(p.wait(20000), 1);
        EXPECT_NE(p.err().find("Can't run at " + std::to_string(c.rate) +
                               " Hz: the sample rate must be 8000 Hz or more.\n"),
                  std::string::npos)
            << p.err();
    }
}

}  // namespace

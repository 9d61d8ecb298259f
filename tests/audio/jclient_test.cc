// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/jclient.h"
#include "tests/support/support.h"

namespace {

const int RAMP = 1600;  // frames per gain ramp at 48 kHz

class JclientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { jackd = new vt::Jackd(48000, 256); }
    static void TearDownTestSuite()
    {
        delete jackd;
        jackd = nullptr;
    }
    std::string name(const char *base) { return base + vt::unique_tag(); }

    static vt::Jackd *jackd;
};
vt::Jackd *JclientTest::jackd = nullptr;

std::vector<std::string> own_ports(jack_client_t *c, const std::string &client)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(c, ("^" + client + ":").c_str(), nullptr, 0);
    for (int i = 0; ports && ports[i]; i++) {
        names.push_back(ports[i]);
        jack_port_t *p = jack_port_by_name(c, ports[i]);
        EXPECT_STREQ(jack_port_type(p), "32 bit float mono audio");
        bool input = names.back().find(":in_") != std::string::npos;
        EXPECT_EQ(jack_port_flags(p) & (JackPortIsInput | JackPortIsOutput),
                  input ? JackPortIsInput : JackPortIsOutput);
    }
    jack_free(ports);
    return names;
}

TEST_F(JclientTest, PortsAreRegisteredChannelByChannel)
{
    std::string n = name("lim");
    Jclient jc(n.c_str(), jackd->name().c_str(), 3);
    EXPECT_EQ(std::string(jc.client_name()), n);
    vt::JackPeer peer(jackd->name(), 1);
    std::vector<std::string> want;
    for (int i = 1; i <= 3; i++) {
        want.push_back(n + ":in_" + std::to_string(i));
        want.push_back(n + ":out_" + std::to_string(i));
    }
    EXPECT_EQ(own_ports(peer.client(), n), want);
}

TEST_F(JclientTest, TakenNameIsReplacedByTheGrantedOne)
{
    std::string n = name("dup");
    Jclient first(n.c_str(), jackd->name().c_str(), 1);
    Jclient second(n.c_str(), jackd->name().c_str(), 1);
    EXPECT_EQ(std::string(first.client_name()), n);
    EXPECT_NE(std::string(second.client_name()), n);
    EXPECT_EQ(std::string(second.client_name()).rfind(n, 0), 0u);
}

TEST_F(JclientTest, NoServerMeansAMessageAndStatusOne)
{
    std::string missing = "absent" + vt::unique_tag();
    EXPECT_EXIT(Jclient("x", missing.c_str(), 1), ::testing::ExitedWithCode(1),
                "Can't connect to JACK\n$");
    // No server was started under that name.
    EXPECT_NE(system(("jack_lsp -s " + missing + " >/dev/null 2>&1").c_str()), 0);
}

// Index of the first sample that is not zero, or -1.
int first_nonzero(const std::vector<float> &v)
{
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0.0f) return (int) i;
    return -1;
}

TEST_F(JclientTest, UnityGainPassesAudioExactly)
{
    std::string n = name("pass");
    Jclient jc(n.c_str(), jackd->name().c_str(), 2);
    vt::JackPeer peer(jackd->name(), 2);
    ASSERT_TRUE(peer.connect_to(jc.client_name()));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    std::vector<std::vector<float>> play(2, std::vector<float>(9000));
    for (auto &ch : play)
        for (auto &x : ch) x = u(rng);
    play[0][0] = 0.5f;
    play[1][0] = -0.5f;
    ASSERT_TRUE(peer.freewheel(true));
    ASSERT_TRUE(peer.start(play, 12000));
    ASSERT_TRUE(peer.wait_done());
    peer.freewheel(false);
    int off = first_nonzero(peer.recorded(0));
    ASSERT_GE(off, 64) << "the limiter delays by 64 frames at 48 kHz";
    EXPECT_EQ(first_nonzero(peer.recorded(1)), off);
    for (int c = 0; c < 2; c++) {
        const auto &rec = peer.recorded(c);
        for (int i = 0; i < 9000; i++) {
            ASSERT_EQ(rec[i + off], play[c][i]) << "channel " << c << " sample " << i;
        }
    }
}

// The gain as it reached the outputs, from a DC input of 0.25.
struct GainTake
{
    std::vector<float> gain;   // per recorded sample, from the DC part on
    long set1 = 0, set2 = 0;   // when the targets were set, in recorded samples
    bool clean = false;        // no period was lost or repeated in the take
};

const int DC_START = 256;
const float DC = 0.25f;

// Sets the second target of a take, in one of two ways.
struct SecondTarget
{
    int gap_ms;          // from this (the main) thread, this long after the first
    bool on_first_ramp;  // or else from the peer's process thread, in the period
                         // that brings back the first ramp's first frame
};

// Frames from a to b in JACK frame time, which wraps; and jack_frame_time()
// is an estimate that a loaded machine can put a little before the last
// period's start.
long frames_since(jack_nframes_t a, jack_nframes_t b)
{
    return (int32_t) (b - a);
}

// Plays DC, sets db1 early in the take and db2 as `second` says, and
// returns the gain curve.
GainTake ramp_take(vt::Jackd *jackd, const std::string &n, float db1, float db2, SecondTarget second)
{
    Jclient jc(n.c_str(), jackd->name().c_str(), 2);
    vt::JackPeer peer(jackd->name(), 2);
    EXPECT_TRUE(peer.connect_to(jc.client_name()));
    const size_t frames = 48000;
    std::vector<std::vector<float>> play(2, std::vector<float>(frames, DC));
    for (auto &ch : play) {
        std::fill(ch.begin(), ch.begin() + DC_START, 0.0f);
        ch[0] = 0.5f;  // marks where the recording starts to hold the input
    }
    // Process thread only, but for seen_at once the take is done.
    size_t scanned = 0, marker = 0;
    bool marked = false;
    std::atomic<long> seen_at{-1};
    if (second.on_first_ramp)
        peer.on_recorded([&](size_t upto) {
            const std::vector<float> &rec = peer.recorded(0);
            for (; scanned < upto && seen_at.load(std::memory_order_relaxed) < 0; scanned++) {
                if (!marked) {
                    marked = rec[scanned] != 0.0f;
                    marker = scanned;
                } else if (scanned > marker + DC_START && rec[scanned] != rec[scanned - 1]) {
                    // The client has begun its first ramp, so the second
                    // target, set within a period of that ramp's start,
                    // waits for the next boundary a whole ramp later.
                    jc.set_gain_db(db2);
                    seen_at.store((long) (scanned - marker) - DC_START, std::memory_order_relaxed);
                }
            }
        });
    int xruns = peer.xruns();
    EXPECT_TRUE(peer.start(play, frames));
    jack_client_t *c = peer.client();
    EXPECT_TRUE(vt::wait_for([&] { return peer.started(); }));
    jack_nframes_t f0 = peer.start_frame();
    vt::wait_for([&] { return frames_since(f0, jack_frame_time(c)) > 6000; });
    jack_nframes_t t1 = jack_frame_time(c);
    jc.set_gain_db(db1);
    jack_nframes_t t2 = t1;
    if (!second.on_first_ramp) {
        timespec ts = {0, second.gap_ms * 1000000L};
        nanosleep(&ts, nullptr);
        t2 = jack_frame_time(c);
        jc.set_gain_db(db2);
    }
    EXPECT_TRUE(peer.wait_done());

    GainTake take;
    take.clean = peer.xruns() == xruns;
    for (int ch = 0; ch < 2; ch++) {
        int off = first_nonzero(peer.recorded(ch));
        EXPECT_GE(off, 64);
        const auto &rec = peer.recorded(ch);
        std::vector<float> g;
        for (size_t i = off + DC_START; i < rec.size(); i++) g.push_back(rec[i] / DC);
        if (ch == 0) {
            take.gain = g;
            take.set1 = frames_since(f0, t1) - DC_START;
            take.set2 = second.on_first_ramp ? seen_at.load() : frames_since(f0, t2) - DC_START;
        } else {
            EXPECT_EQ(g, take.gain) << "every channel gets the same gain";
        }
    }
    return take;
}

// First index from `from` on where the gain differs from the sample before.
long next_change(const std::vector<float> &g, long from)
{
    for (long i = from; i < (long) g.size(); i++)
        if (g[i] != g[i - 1]) return i;
    return -1;
}

// Checks one ramp from g[start - 1] to the target over exactly RAMP frames,
// with the same step every frame.
void expect_ramp(const std::vector<float> &g, long start, float target)
{
    ASSERT_GT(start, 0);
    ASSERT_LE(start + RAMP, (long) g.size());
    float from = g[start - 1];
    float step = (target - from) / RAMP;
    for (long j = 0; j < RAMP; j++) {
        float d = g[start + j] - (j ? g[start + j - 1] : from);
        ASSERT_NEAR(d, step, 2e-6) << "frame " << j << " of the ramp";
    }
    // A ramp's end misses the target by the rounding of its 1600 sums.
    EXPECT_NEAR(g[start + RAMP - 1], target, 2e-4);
}

TEST_F(JclientTest, GainRampStartsAtABoundaryAndTakesOneRampLength)
{
    GainTake t;
    for (int attempt = 0; attempt < 10 && !t.clean; attempt++)
        t = ramp_take(jackd, name("ramp"), 6.0f, 6.0f, {1, false});
    ASSERT_TRUE(t.clean) << "every take lost a period";
    const auto &g = t.gain;
    float target = exp2f(6.0f * 0.1660964f);
    long start = next_change(g, 1);
    ASSERT_GT(start, 0) << "the gain never moved";
    for (long i = 0; i < start; i++) ASSERT_EQ(g[i], 1.0f) << i;
    // It waits for the next boundary, at most one ramp length (and one
    // period of scheduling slack) after the target was set.
    EXPECT_GT(start, t.set1 - 256);
    EXPECT_LT(start, t.set1 + RAMP + 512);
    expect_ramp(g, start, target);
    for (long i = start + RAMP; i < (long) g.size(); i++)
        ASSERT_NEAR(g[i], target, 2e-4) << i;
}

// A target set while a ramp runs waits for that ramp to end; the next one
// starts exactly one ramp length after the first.
TEST_F(JclientTest, SecondTargetWaitsForTheRampToEnd)
{
    for (int attempt = 0; attempt < 15; attempt++) {
        GainTake t = ramp_take(jackd, name("twice"), 6.0f, -6.0f, {0, true});
        if (!t.clean) continue;
        long start = next_change(t.gain, 1);
        ASSERT_GT(start, 0);
        ASSERT_EQ(t.set2, start) << "the second target was set where the first ramp came back";
        expect_ramp(t.gain, start, exp2f(6.0f * 0.1660964f));
        expect_ramp(t.gain, start + RAMP, exp2f(-6.0f * 0.1660964f));
        return;
    }
    FAIL() << "every take lost a period";
}

}  // namespace

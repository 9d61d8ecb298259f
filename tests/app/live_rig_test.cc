// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program in a live rig on jackd: the delay it reports to JACK on
// both directions, and the orderly stop that SIGTERM gives.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "engine/tarnex.h"
#include "tests/faults/faults.h"
#include "tests/support/latency.h"
#include "tests/support/stopcycles.h"

namespace {

// The look-ahead delay of a limiter set up at rate, in that mode.
unsigned engine_delay(unsigned rate, bool true_peak)
{
    Tarnex t;
    t.setup(1, (float) rate, 0.0f, 0.01f, true_peak);
    unsigned d = (unsigned) t.delay_len;
    t.teardown();
    return d;
}

bool has_ports(jack_client_t *c, const std::string &client)
{
    const char **p = jack_get_ports(c, (client + ":.*").c_str(), nullptr, 0);
    bool any = p && p[0];
    jack_free(p);
    return any;
}

// Ranges with both ends apart, so that each end is seen to move.
const jack_latency_range_t CAPTURE = {256, 512};
const jack_latency_range_t PLAYBACK = {128, 768};

// The delay of the mode in use, at each rate.
TEST(LiveRig, JackdIsToldTheDelayOnBothDirections)
{
    vt::Xvfb xvfb;
    ft::ResourceFile none("");
    const struct Case {
        unsigned rate;
        bool true_peak;
    } cases[] = {{44100, false}, {48000, false}, {96000, false}, {48000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.true_peak ? " true-peak" : ""));
        const unsigned delay = engine_delay(c.rate, c.true_peak);
        ASSERT_GE(delay, ft::min_delay(c.rate));
        vt::Jackd jackd((int) c.rate, 256);
        ft::Running prog = ft::start_program(
            xvfb,
            ft::args({"-s", jackd.name(), "-k", "2", "-xrm",
                      std::string("vomra-tarn.truePeak: ") + (c.true_peak ? "on" : "off")}),
            "vomra-tarn", {"XENVIRONMENT=" + none.path});
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        {
            vt::LatencyEnds ends(jackd.name(), CAPTURE, PLAYBACK);
            ASSERT_TRUE(ends.connect("vomra-tarn", 2));
            EXPECT_EQ(ends.wait_delay_added("vomra-tarn", 2, delay), "");
        }
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    }
}

// SIGTERM while audio runs stops the program as SIGINT does: status 0,
// its JACK client closed by its teardown. A second signal of either kind
// during the stop changes nothing.
TEST(LiveRig, SigtermStopsInOrderWhileAudioRuns)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    ft::ResourceFile none("");
    const std::vector<std::vector<int>> cases = {
        {SIGTERM}, {SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const std::vector<int> &signals : cases) {
        SCOPED_TRACE(std::to_string(signals[0]) + " then " +
                     (signals.size() > 1 ? std::to_string(signals[1]) : "none"));
        ft::Running prog = ft::start_program(xvfb, ft::args({"-s", jackd.name()}), "vomra-tarn",
                                             {"XENVIRONMENT=" + none.path});
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        vt::JackPeer peer(jackd.name(), 1, "vtplay");
        ASSERT_TRUE(peer.connect_to("vomra-tarn"));
        // A take far longer than the stop: audio flows through it all.
        ASSERT_TRUE(peer.start({ft::sine(0.5f, 997, 48000 * 600, 48000)}, 48000 * 600));
        ASSERT_TRUE(vt::wait_for([&] { return peer.started(); }));
        ASSERT_TRUE(prog.proc->wait_catches(SIGTERM));
        for (int sig : signals) prog.proc->signal(sig);
        EXPECT_EQ(prog.proc->wait(), 0) << prog.proc->err();
        // Its teardown closed the client; one killed by the signal would
        // also be gone, but with status 143.
        EXPECT_FALSE(has_ports(peer.client(), "vomra-tarn"));
        EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
    }
}

vt::StopCycles stop_cycles(int cycles)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    vt::StopLaunch launch;
    launch.server = jackd.name();
    launch.args = {"-s", jackd.name()};
    return vt::run_stop_cycles(xvfb, launch, cycles);
}

// The same cycles that hung the stop on PipeWire's JACK: a peer changing
// the graph while the program starts, linked both ways and unlinked just
// before the stop.
TEST(LiveRig, StopEndsEveryTimeWhileAPeerChangesTheGraph)
{
    EXPECT_EQ(stop_cycles(12).stopped, 12);
}

// The long run: --gtest_also_run_disabled_tests, best on busy cores
// (tools/stress-tests.sh hogs).
TEST(LiveRig, DISABLED_TwoHundredStopCycles)
{
    EXPECT_EQ(stop_cycles(200).stopped, 200);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program without a window, as on a board with no screen: no DISPLAY
// at all, its settings from the resources, quiet audio through unchanged
// and delayed, loud audio limited, and each way of stopping ends with
// status 0.

#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/faults/faults.h"

namespace {

const unsigned RATE = 48000;
const size_t QUIET = 24000;  // frames of a tone under the threshold
const size_t LOUD = 24000;   // then 12 dB over it

int ports(jack_client_t *c, const std::string &client)
{
    const char **p = jack_get_ports(c, (client + ":.*").c_str(), nullptr, 0);
    int n = 0;
    while (p && p[n]) n++;
    jack_free(p);
    return n;
}

// How the window is left out, and how the program is then stopped.
struct Case
{
    std::vector<std::string> args;
    const char *stop;  // "SIGTERM", "SIGINT" or "server"
};

TEST(Headless, LimitsWithoutADisplayAndStopsInOrder)
{
    ft::ResourceFile resources("vomra-tarn.threshold: -6\nvomra-tarn.channels: 2\n");
    const Case cases[] = {
        {{"-nogui"}, "SIGTERM"},
        {{"-xrm", "vomra-tarn.gui: off"}, "SIGINT"},
        {{"-xrm", "vomra-tarn.gui: No"}, "server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back() + ", stopped by " + c.stop);
        vt::Jackd jackd(RATE, 256);
        std::vector<std::string> a = c.args;
        a.insert(a.end(), {"-s", jackd.name()});
        vt::Proc p(ft::args(a), {"DISPLAY", "XENVIRONMENT=" + resources.path});
        {
            vt::JackPeer peer(jackd.name(), 2);
            // All four ports, registered one after the other.
            ASSERT_TRUE(vt::wait_for([&] {
                return ports(peer.client(), "vomra-tarn") == 4 || !p.running();
            }));
            ASSERT_TRUE(p.running()) << p.err();
            ASSERT_TRUE(peer.connect_to("vomra-tarn"));
            // The same on both channels, so that the shared gain is that
            // channel's own.
            const std::vector<float> in = ft::concat(
                {ft::sine(0.25f, 997, QUIET, RATE), ft::sine(2.0f, 997, LOUD, RATE)});
            ASSERT_TRUE(ft::take(peer, {in, in}, QUIET + LOUD + 1000));
            for (int ch = 0; ch < 2; ch++) {
                const std::vector<float> &out = peer.recorded(ch);
                const size_t lag = ft::onset(out);
                ASSERT_GE(lag, ft::min_delay(RATE));
                ASSERT_LT(lag, 1000u);
                // The look-ahead lowers the gain before the loud part
                // comes out.
                EXPECT_EQ(ft::delayed_error(in, out, lag, 0, QUIET - 1000), 0.0f);
                float peak = 0;
                for (size_t i = lag + QUIET; i < lag + QUIET + LOUD; i++)
                    peak = std::max(peak, fabsf(out[i]));
                const float threshold = powf(10.0f, -6.0f / 20.0f);
                EXPECT_LE(peak, threshold * 1.001f);
                EXPECT_GE(peak, threshold * 0.99f);
            }
        }
        const std::string stop = c.stop;
        if (stop == "server") {
            jackd.stop();
        } else {
            const int sig = stop == "SIGTERM" ? SIGTERM : SIGINT;
            ASSERT_TRUE(p.wait_catches(sig));
            p.signal(sig);
        }
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_EQ(ft::own_lines(p.err()), std::vector<std::string>{});
    }
}

// Without the option the program still needs its display.
TEST(Headless, WithoutTheOptionNoDisplayIsAnError)
{
    ft::ResourceFile none("");
    for (const char *gui : {"on", "maybe"}) {
        SCOPED_TRACE(gui);
        vt::Proc p(ft::args({"-xrm", std::string("vomra-tarn.gui: ") + gui}),
                   {"DISPLAY", "XENVIRONMENT=" + none.path});
        EXPECT_EQ(p.wait(), 1);
        std::string want = "Can't open display.\n";
        if (std::string(gui) == "maybe")
            want = "Ignoring the resource \".gui\": \"maybe\" is not on or off.\n" + want;
        EXPECT_EQ(p.err(), want);
    }
}

}  // namespace

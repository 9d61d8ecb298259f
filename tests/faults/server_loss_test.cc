// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The servers going away at awkward moments: the JACK server while the
// program is still starting, the X server while it starts or runs. The
// program must end by itself, with a status and a message that say what
// happened, never hang and never die of a signal.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/faults/faults.h"

namespace {

// Whether line is one of the messages with which the start-up gives up on
// JACK.
bool jack_failure(const std::string &line)
{
    return line == "Can't connect to JACK" || line == "Can't activate JACK." ||
           (line.rfind("Can't register JACK port '", 0) == 0 && line.back() == '.');
}

struct StopCase
{
    int sig;       // SIGTERM stops jackd in order, SIGKILL takes it away
    int delay_ms;  // after the program was started
};

std::string case_name(const ::testing::TestParamInfo<StopCase> &i)
{
    return std::string(i.param.sig == SIGKILL ? "Killed" : "Stopped") + "After" +
           std::to_string(i.param.delay_ms) + "ms";
}

class JackGoneWhileStarting : public ::testing::TestWithParam<StopCase>
{
protected:
    vt::Xvfb xvfb;
};

// Depending on how far the start-up got: no client, no activation, a port
// that could not be registered, or a running program that the server's
// shutdown notice stops (also when the notice came before it was joined to
// the main window).
TEST_P(JackGoneWhileStarting, EndsWithStatusAndMessage)
{
    const StopCase c = GetParam();
    vt::Jackd jackd;
    ASSERT_TRUE(jackd.running());
    std::string name = "early" + vt::unique_tag();
    // Sixteen channels make the window in which ports are registered wide.
    vt::Proc p(ft::args({"-name", name, "-s", jackd.name(), "-k", "16"}),
               {"DISPLAY=" + xvfb.display()});
    vt::wait_for([] { return false; }, c.delay_ms);
    if (c.sig == SIGKILL) jackd.kill_server();
    else kill(jackd.pid(), SIGTERM);
    int status = p.wait();
    ASSERT_NE(status, -1) << "still running a minute after the server went away:\n" << p.err();
    std::vector<std::string> own = ft::own_lines(p.err());
    if (status == 0) {
        EXPECT_EQ(own, std::vector<std::string>()) << p.err();
    } else {
        EXPECT_EQ(status, 1) << p.err();
        ASSERT_EQ(own.size(), 1u) << p.err();
        EXPECT_TRUE(jack_failure(own[0])) << p.err();
    }
    std::cout << "status " << status << (own.empty() ? "" : ": " + own[0]) << "\n";
}

INSTANTIATE_TEST_SUITE_P(Delays, JackGoneWhileStarting,
                         ::testing::Values(StopCase{SIGKILL, 0}, StopCase{SIGKILL, 15},
                                           StopCase{SIGKILL, 30}, StopCase{SIGKILL, 45},
                                           StopCase{SIGKILL, 60}, StopCase{SIGKILL, 120},
                                           StopCase{SIGTERM, 0}, StopCase{SIGTERM, 15},
                                           StopCase{SIGTERM, 30}, StopCase{SIGTERM, 45},
                                           StopCase{SIGTERM, 60}, StopCase{SIGTERM, 120}),
                         case_name);

// Xlib's default handler for a broken connection: it writes one of these
// lines (the second followed by a line of request counts) and ends the
// process with status 1.
bool x_connection_lost(const std::string &line, const std::string &)
{
    return line == "Lost the connection to the X server.";
}

// When the X server goes: -1 for as soon as the window exists, else that
// many ms after the program was started; with audio playing or not.
struct XCase
{
    int delay_ms;
    bool audio;
};

class XGone : public ::testing::TestWithParam<XCase>
{
};

TEST_P(XGone, EndsWithStatusOne)
{
    const XCase c = GetParam();
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    std::string display = xvfb.display();
    std::string name = "xgone" + vt::unique_tag();
    {
        vt::JackPeer peer(jackd.name(), 2, "player");
        vt::Proc p(ft::args({"-name", name, "-s", jackd.name(), "-k", "2"}),
                   {"DISPLAY=" + display});
        if (c.delay_ms < 0) ASSERT_NE(vt::await_window(xvfb.conn(), name), (Window) None) << p.err();
        else vt::wait_for([] { return false; }, c.delay_ms);
        if (c.audio) {
            ASSERT_TRUE(peer.connect_to(name));
            ASSERT_TRUE(peer.start({ft::sine(2.0f, 997, 96000, 48000)}, 96000));
            // The meter is drawing what it measures.
            vt::wait_for([] { return false; }, 300);
        }
        xvfb.kill_server();
        int status = p.wait();
        ASSERT_NE(status, -1) << "still running a minute after the X server went away:\n" << p.err();
        EXPECT_EQ(status, 1) << p.err();
        // Before the display is open the program says so itself.
        std::string said;
        for (const std::string &l : ft::lines(p.err()))
            if (x_connection_lost(l, display) || l == "Can't open display.") said = l;
        EXPECT_NE(said, "") << p.err();
        std::cout << "status " << status << ": " << said << "\n";
        // The JACK server is unharmed and has let the program's client go.
        EXPECT_TRUE(jackd.running());
        EXPECT_TRUE(vt::wait_for([&] {
            const char **ports = jack_get_ports(peer.client(), ("^" + name).c_str(), nullptr, 0);
            bool gone = !ports;
            jack_free(ports);
            return gone;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, XGone,
                         ::testing::Values(XCase{0, false}, XCase{20, false}, XCase{60, false},
                                           XCase{-1, false}, XCase{-1, true}),
                         [](const ::testing::TestParamInfo<XCase> &i) {
                             const XCase &c = i.param;
                             std::string when = c.delay_ms < 0
                                                    ? std::string("Running")
                                                    : "After" + std::to_string(c.delay_ms) + "ms";
                             return when + (c.audio ? "WithAudio" : "");
                         });

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The OSC remote of the running program, driven as a control surface and
// liblo's oscsend drive it: values set and read back, seen in the audio
// and in the window; the meter of a subscriber, its rate and what the
// window draws of the same takes; garbage ignored; senders at other
// addresses not heard unless the program listens for them; and the
// remote of a program without a window.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <math.h>
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gui/knobsettings.h"
#include "tests/app/takes.h"
#include "tests/faults/faults.h"
#include "tests/support/nsmserver.h"
#include "tests/support/oscclient.h"

namespace {

using namespace takes;

class Remote : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }

    // The program with its remote on port, and the resource lines given.
    ft::Running start(std::vector<std::string> xrm, const std::string &geometry = "+0+0")
    {
        std::vector<std::string> a = {"-s", jackd.name(), "-g", geometry, "-xrm",
                                      "vomra-tarn.oscPort: " + std::to_string(port)};
        for (const std::string &l : xrm) a.insert(a.end(), {"-xrm", l});
        return ft::start_program(*xvfb, ft::args(a), "vomra-tarn",
                                 {"XENVIRONMENT=" + no_resources.path});
    }
    // What a /vomra-tarn/get gives the sender now, one message a line.
    std::string values(vt::OscClient &c)
    {
        int before = c.count("/vomra-tarn/latency");
        c.send("127.0.0.1", port, "/vomra-tarn/get");
        if (c.wait_message("/vomra-tarn/latency", before + 1).text.empty()) return "no answer";
        std::string r;
        std::vector<vt::OscClient::Message> m = c.messages();
        for (size_t i = m.size() - 5; i < m.size(); i++) r += m[i].text + "\n";
        return r;
    }

    static vt::Xvfb *xvfb;
    vt::Jackd jackd;
    ft::ResourceFile no_resources{""};
    const int port = vt::free_udp_port();
};
vt::Xvfb *Remote::xvfb = nullptr;

// Set by a control surface and by oscsend, the values reach the limiter
// as the knobs would have set them, the knobs follow, and a subscriber
// hears each change.
TEST_F(Remote, ValuesSetOverOscReachTheAudioAndTheWindow)
{
    ft::Running prog = start({});
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    vt::OscClient surface;
    ASSERT_TRUE(surface.ok());
    EXPECT_EQ(values(surface), "/vomra-tarn/input 0\n/vomra-tarn/threshold 0\n"
                               "/vomra-tarn/release 10\n/vomra-tarn/truePeak 0\n"
                               "/vomra-tarn/latency 64\n");
    surface.send_int("127.0.0.1", port, "/vomra-tarn/subscribe", 60);

    vt::Proc oscsend({"oscsend", "localhost", std::to_string(port), "/vomra-tarn/threshold", "f",
                      "-6"});
    ASSERT_EQ(oscsend.wait(), 0) << oscsend.err();
    EXPECT_NE(surface.wait_message("/vomra-tarn/threshold -6").text, "");
    surface.send_float("127.0.0.1", port, "/vomra-tarn/input", 6.15f);  // onto the 6.2 dB step
    surface.send_float("127.0.0.1", port, "/vomra-tarn/release", 100.0f);
    EXPECT_NE(surface.wait_message("/vomra-tarn/input 6.2").text, "");
    std::ostringstream release_ms;
    release_ms << (float) (knob_value_near(KNOB_RELEASE, 0.1) * 1000.0);
    EXPECT_NE(surface.wait_message("/vomra-tarn/release " + release_ms.str()).text, "");

    // The input gain's ramp ends a few parts in 1e5 off a target near 2
    // (its correction steps are below half a float's spacing there); the
    // threshold and the release change the output by tenths.
    const std::vector<float> in = probe();
    EXPECT_LT(largest_difference(play_through(jackd.name(), "vomra-tarn", in, in.size()),
                                 expected({6.2f, -6.0f, release_at(60)}, in, in.size())),
              1e-4f);
    // The window shows what a program started with these settings shows.
    const std::string ref_name = "ref" + vt::unique_tag();
    ft::ResourceFile same(ref_name + ".input: 6.2\n" + ref_name + ".threshold: -6\n" +
                          ref_name + ".release: 100\n");
    ft::Running ref = ft::start_program(
        *xvfb, ft::args({"-name", ref_name, "-s", jackd.name(), "-g", "+0+200"}), ref_name,
        {"XENVIRONMENT=" + same.path});
    ASSERT_NE(ref.window, (Window) None) << ref.proc->err();
    EXPECT_TRUE(vt::wait_for([&] {
        std::vector<unsigned long> a = shown(xvfb->conn(), prog.window);
        return !a.empty() && a == shown(xvfb->conn(), ref.window);
    }));
    EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
}

}  // namespace

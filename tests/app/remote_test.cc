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
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/oscremote.h"
#include "gui/knobsettings.h"
#include "gui/resources.h"
#include "tests/app/takes.h"
#include "tests/faults/faults.h"
#include "tests/support/nsmserver.h"
#include "tests/support/oscclient.h"

namespace {

using namespace takes;

class Remote : public ::testing::Test
{
protected:
    // The program's own pictures on the same server, for what its meter
    // must look like.
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb();
        static char prog[] = "vomra-tarn";
        static char *argv[] = {prog, nullptr};
        int argc = 1;
        static XrmOptionDescRec none[] = {{(char *) "-h", (char *) ".help", XrmoptionNoArg,
                                           (char *) "true"}};
        resman = new X_resman();
        resman->init(&argc, argv, prog, none, 1);
        disp = new X_display(xvfb->display().c_str());
        setup_resources(disp, resman);
    }
    static void TearDownTestSuite()
    {
        release_resources(disp);
        delete disp;
        delete resman;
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
    // Until the remote answers, asked from a socket of its own, whose late
    // answers reach no one: a program without a window has nothing else
    // to show that it is up.
    bool wait_remote()
    {
        vt::OscClient probe;
        return vt::wait_for([&] {
            probe.send("127.0.0.1", port, "/vomra-tarn/get");
            return !probe.wait_message("/vomra-tarn/latency", 1, 50).text.empty();
        });
    }
    // What a /vomra-tarn/get gives the sender now, one message a line.
    std::string values(vt::OscClient &c)
    {
        int before = c.count("/vomra-tarn/latency");
        c.send("127.0.0.1", port, "/vomra-tarn/get");
        if (c.wait_message("/vomra-tarn/latency", before + 1).text.empty()) return "no answer";
        std::string r;
        std::vector<vt::OscClient::Message> m = c.messages();
        for (size_t i = m.size() - 6; i < m.size(); i++) r += m[i].text + "\n";
        return r;
    }

    static vt::Xvfb *xvfb;
    static X_resman *resman;
    static X_display *disp;
    vt::Jackd jackd;
    ft::ResourceFile no_resources{""};
    const int port = vt::free_udp_port();
};
vt::Xvfb *Remote::xvfb = nullptr;
X_resman *Remote::resman = nullptr;
X_display *Remote::disp = nullptr;

// A square wave: every sample a peak, so that a steady level gives the
// limiter one steady gain.
std::vector<float> square(float amplitude, size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = (i / 50) % 2 ? -amplitude : amplitude;
    return v;
}

// What the window draws of a meter take, from the take as the remote
// sends it: the marked columns of its history row (first and last, -1 and
// -2 for a blank row) and the target of its bar. The window sums 200 log10
// of the gains and the peak, the remote 20 log10: where the two could
// round to different pixels, either is taken.
struct Drawn
{
    int first[2], last[2];  // two readings, the same but at a rounding edge
    int bar[2];
};

int trunc_px(float x)
{
    if (!(x > -100000.0f)) return -100000;
    if (x > 100000.0f) return 100000;
    return (int) x;
}

Drawn drawn(const vt::OscClient::Message &m)
{
    const float peak = m.f[0], largest = m.f[1], smallest = m.f[2];
    Drawn d;
    for (int e = 0; e < 2; e++) {
        const float edge = e ? 1e-3f : -1e-3f;
        int p0 = trunc_px(-10.0f * smallest - 0.5f + edge);
        int p1 = trunc_px(-10.0f * largest - 0.5f + edge);
        int width = p0 - p1 + 1;
        d.first[e] = width > 0 ? 107 - p0 : -1;
        d.last[e] = width > 0 ? std::min(107 - p1, 314) : -2;
        int n = std::max(-105, std::min(205, trunc_px(10.0f * peak + 0.5f + edge)));
        d.bar[e] = n + 105;
    }
    return d;
}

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
                               "/vomra-tarn/autoRelease 0\n/vomra-tarn/latency 64\n");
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

// A subscriber's meter comes 20 times a second, and each message is the
// take the window draws as that row of its history and that step of its
// bar; a knob turned in the window reaches the subscriber too.
TEST_F(Remote, SubscribersGetTheMetersTakesAsTheWindowDrawsThem)
{
    ft::Running prog = start({});
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    vt::OscClient surface;
    ASSERT_TRUE(surface.send("127.0.0.1", port, "/vomra-tarn/subscribe"));
    // Silence first: the bar is down, and every take from here on is known.
    ASSERT_NE(surface.wait_message("/vomra-tarn/meter -120 0 0", 3).text, "")
        << (surface.messages().empty() ? "nothing" : surface.messages().back().text);
    vt::JackPeer peer(jackd.name(), 1);
    ASSERT_TRUE(peer.connect_to("vomra-tarn"));
    // Levels over the threshold of 0 dB, 0.4 s each, clear of the meter's
    // pixel edges (a tenth of a dB each), rising and falling.
    std::vector<std::vector<float>> parts;
    for (int cycle = 0; cycle < 4; cycle++)
        for (float db : {3.03f, 9.03f, 6.03f, 1.53f})
            parts.push_back(square(powf(10.0f, db / 20.0f), 19200));
    const std::vector<float> signal = ft::concat(parts);
    ASSERT_TRUE(peer.start({signal}, signal.size()));
    ASSERT_NE(surface.wait_message("/vomra-tarn/meter", 90).text, "");

    // The window's meter, then every take that can be on it.
    Display *d = xvfb->conn();
    XSync(d, False);
    XImage *im = XGetImage(d, prog.window, 275, 1, 315, 72, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    const int seen = surface.count("/vomra-tarn/meter");
    ASSERT_NE(surface.wait_message("/vomra-tarn/meter", seen + 3).text, "");
    std::vector<vt::OscClient::Message> meter;
    for (const vt::OscClient::Message &m : surface.messages())
        if (m.path == "/vomra-tarn/meter" && m.f.size() == 3) meter.push_back(m);

    const double span = meter[80].at_ms - meter[0].at_ms;
    EXPECT_NEAR(80 * 1000.0 / span, 20.0, 4.0) << "80 takes in " << span << " ms";

    // Each take's bar: up at once, down by three columns at most.
    std::vector<int> bar(meter.size());
    bool edge = false;
    int length = 0;
    for (size_t i = 0; i < meter.size(); i++) {
        Drawn w = drawn(meter[i]);
        edge = edge || w.bar[0] != w.bar[1];
        length = w.bar[0] > length ? w.bar[0] : std::max(w.bar[0], length - 3);
        bar[i] = length;
    }
    auto row_matches = [&](int y, const Drawn &w) {
        for (int e = 0; e < 2; e++) {
            bool same = true;
            for (int x = 107; x <= 314 && same; x++) {
                bool marked = x >= w.first[e] && x <= w.last[e];
                unsigned long want = marked ? XGetPixel(meter_lit_image, x - 2, 0)
                                            : meter_color->pixel;
                same = XGetPixel(im, x, y) == want;
            }
            if (same) return true;
        }
        return false;
    };
    auto bar_matches = [&](int length) {
        for (int r = 0; r < 7; r++)
            for (int x = 3; x <= 312; x++) {
                unsigned long want = x <= length + 2 ? XGetPixel(meter_lit_image, x - 2, 1 + r)
                                                     : XGetPixel(meter_dim_image, x - 2, 1 + r);
                if (XGetPixel(im, x, 61 + r) != want) return false;
            }
        return true;
    };
    // The newest row is the take of one of the last few messages: the
    // window draws a take and then sends it, and the picture was taken
    // between two of them.
    int match = -1;
    for (int back = 0; back < 8 && match < 0; back++) {
        const size_t newest = meter.size() - 1 - back;
        bool all = newest >= 60;
        for (int y = 59; y >= 0 && all; y--) all = row_matches(y, drawn(meter[newest - (59 - y)]));
        if (all) match = (int) newest;
    }
    ASSERT_GE(match, 0) << "no run of 60 takes is the window's history";
    if (!edge) {
        EXPECT_TRUE(bar_matches(bar[match])) << "the bar is not " << bar[match] << " long";
    }

    // The signal moved the meter: rows of several widths and a bar.
    EXPECT_GT(bar[match], 0);
    XDestroyImage(im);

    // A turn of the window's knob reaches the subscriber as OSC's own do.
    drag(d, prog.window, KNOB_THRESHOLD, -5);
    EXPECT_NE(surface.wait_message("/vomra-tarn/threshold -0.5").text, "");
    EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
}

// What is no message of the remote changes nothing and is said once a
// second at most; the program runs on and answers as before.
TEST_F(Remote, GarbageIsIgnored)
{
    ft::Running prog = start({});
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    vt::OscClient surface;
    const std::string before = values(surface);
    const double t0 = vt::now_ms();
    auto with = [](auto add) {
        lo_message m = lo_message_new();
        add(m);
        return m;
    };
    for (int round = 0; round < 20; round++) {
        surface.send_raw("127.0.0.1", port, "no OSC at all");
        surface.send_raw("127.0.0.1", port, std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x7f", 20));
        surface.send_raw("127.0.0.1", port, std::string(200, '\0'));
        surface.send("127.0.0.1", port, "/vomra-tarn/threshold",
                     with([](lo_message m) { lo_message_add_int32(m, -6); }));
        surface.send("127.0.0.1", port, "/vomra-tarn/threshold",
                     with([](lo_message m) { lo_message_add_string(m, "-6"); }));
        surface.send("127.0.0.1", port, "/vomra-tarn/input",
                     with([](lo_message m) { lo_message_add_float(m, NAN); }));
        surface.send("127.0.0.1", port, "/vomra-tarn/release",
                     with([](lo_message m) {
                         lo_message_add_float(m, 50.0f);
                         lo_message_add_float(m, 50.0f);
                     }));
        surface.send("127.0.0.1", port, "/vomra-tarn/volume",
                     with([](lo_message m) { lo_message_add_float(m, -6.0f); }));
        surface.send("127.0.0.1", port, "/nsm/client/save");
        surface.send("127.0.0.1", port, "/vomra-tarn/subscribe",
                     with([](lo_message m) { lo_message_add_int32(m, -1); }));
    }
    // Answered after all of it: nothing has changed, nobody subscribed.
    EXPECT_EQ(values(surface), before);
    const double seconds = (vt::now_ms() - t0) / 1000;
    EXPECT_EQ(surface.count("/vomra-tarn/meter"), 0);
    EXPECT_TRUE(prog.proc->running());
    EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    std::vector<std::string> said = ft::own_lines(prog.proc->err());
    EXPECT_GE(said.size(), 1u);
    EXPECT_LE(said.size(), (size_t) seconds + 1) << "in " << seconds << " s";
    for (const std::string &l : said) EXPECT_EQ(l.rfind("Ignoring ", 0), 0u) << l;
}

// 127.0.0.2 stands for another machine. By default the remote hears only
// this machine's 127.0.0.1; listening on every address, it hears both.
TEST_F(Remote, SendersAtOtherAddressesAreHeardOnlyWhereItListensForThem)
{
    struct Case {
        std::vector<std::string> xrm;
        const char *listen;  // where the remote is sent to
        const char *friendly;  // a sender it hears there
        const char *sender;
        bool heard;
    } cases[] = {
        {{}, "127.0.0.1", "127.0.0.1", "127.0.0.2", false},
        {{"vomra-tarn.oscAddress: 127.0.0.2"}, "127.0.0.2", "127.0.0.2", "127.0.0.1", false},
        {{"vomra-tarn.oscAddress: 0.0.0.0"}, "127.0.0.1", "127.0.0.1", "127.0.0.2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.xrm.empty() ? "default" : c.xrm[0]) + ", from " + c.sender);
        ft::Running prog = start(c.xrm);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        const std::string listen = c.listen;
        vt::OscClient stranger(c.sender);
        ASSERT_TRUE(stranger.ok());
        stranger.send_float(listen, port, "/vomra-tarn/threshold", -3.0f);
        stranger.send(listen, port, "/vomra-tarn/get");
        // A sender the remote hears, after the stranger: its answer says
        // whether the stranger's value took.
        vt::OscClient own(c.friendly);
        own.send(listen, port, "/vomra-tarn/get");
        const vt::OscClient::Message m = own.wait_message("/vomra-tarn/threshold");
        EXPECT_EQ(m.text, c.heard ? "/vomra-tarn/threshold -3" : "/vomra-tarn/threshold 0");
        ASSERT_NE(own.wait_message("/vomra-tarn/latency").text, "");
        // Not heard, the stranger's get was not answered either; heard, its
        // answers went out before own's, to a socket read by another thread.
        if (c.heard) {
            EXPECT_NE(stranger.wait_message("/vomra-tarn/latency").text, "");
        }
        EXPECT_EQ(stranger.count("/vomra-tarn/"), c.heard ? 6 : 0);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
        const std::vector<std::string> said = ft::own_lines(prog.proc->err());
        if (c.heard) {
            EXPECT_EQ(said, std::vector<std::string>{});
        } else {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].rfind(std::string("Ignoring OSC from ") + c.sender + ":", 0), 0u)
                << said[0];
        }
    }
}

// A board in a session: no display, its window off and its remote on in
// the user's resources, as a session manager starts it without
// arguments. No window is offered; the remote's values reach the audio
// and make the session dirty.
TEST_F(Remote, WithoutAWindowInASession)
{
    char dir[] = "/tmp/vt-remote-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string id = "vomra-tarn.nR" + vt::unique_tag(), path = std::string(dir) + "/" + id;
    ft::ResourceFile board("vomra-tarn.gui: off\nvomra-tarn.oscPort: " + std::to_string(port) +
                           "\n");
    vt::NsmServer srv(vt::NsmServer::OPEN, path, id);
    vt::Proc p(ft::args({}), {"DISPLAY", "NSM_URL=" + srv.url(),
                              "JACK_DEFAULT_SERVER=" + jackd.name(),
                              "XENVIRONMENT=" + board.path});
    EXPECT_EQ(srv.wait_message("/nsm/server/announce"),
              "/nsm/server/announce vomra-tarn :dirty: " + vt::program_path() + " 1 1 " +
                  std::to_string(p.pid()));
    ASSERT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open")
        << p.err();
    ASSERT_TRUE(wait_remote()) << p.err();
    vt::OscClient surface;
    surface.send_float("127.0.0.1", port, "/vomra-tarn/threshold", -6.0f);
    EXPECT_EQ(values(surface), "/vomra-tarn/input 0\n/vomra-tarn/threshold -6\n"
                               "/vomra-tarn/release 10\n/vomra-tarn/truePeak 0\n"
                               "/vomra-tarn/autoRelease 0\n/vomra-tarn/latency 64\n");
    EXPECT_NE(srv.wait_message("/nsm/client/is_dirty"), "");
    const std::vector<float> in = probe();
    EXPECT_EQ(first_difference(play_through(jackd.name(), id, in, in.size()),
                               expected({0.0f, -6.0f, 0.01f}, in, in.size())),
              -1);
    ASSERT_TRUE(p.wait_catches(SIGTERM));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(srv.count("/nsm/client/gui_is"), 0);
    EXPECT_EQ(ft::own_lines(p.err()),
              std::vector<std::string>{"No session state at \"" + path + "\" yet: starting afresh."});
    rmdir(dir);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Options and resources at their edges, with a display and a JACK server
// there to be used: the program runs as it should or stops with a clear
// message, and never crashes.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/faults/faults.h"

namespace {

std::vector<std::string> ports_of(jack_client_t *c, const std::string &client)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(c, ("^" + client + ":").c_str(), nullptr, 0);
    for (int i = 0; ports && ports[i]; i++) names.push_back(ports[i]);
    jack_free(ports);
    return names;
}

// Every client on the server but the asking one, by name.
std::vector<std::string> clients(vt::JackPeer &peer)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(peer.client(), nullptr, nullptr, 0);
    for (int i = 0; ports && ports[i]; i++) {
        std::string c = std::string(ports[i]).substr(0, std::string(ports[i]).find(':'));
        if (c != peer.name() && std::find(names.begin(), names.end(), c) == names.end())
            names.push_back(c);
    }
    jack_free(ports);
    return names;
}

class EdgeOptions : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    static vt::Xvfb *xvfb;
};
vt::Xvfb *EdgeOptions::xvfb = nullptr;

TEST_F(EdgeOptions, SixteenChannelsAllPassAudio)
{
    vt::Jackd jackd;
    std::string name = "k16" + vt::unique_tag();
    ft::Running prog =
        ft::start_program(*xvfb, ft::args({"-name", name, "-s", jackd.name(), "-k", "16"}), name);
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    {
        vt::JackPeer peer(jackd.name(), 16);
        std::vector<std::string> want;
        for (int i = 1; i <= 16; i++) {
            want.push_back(name + ":in_" + std::to_string(i));
            want.push_back(name + ":out_" + std::to_string(i));
        }
        EXPECT_EQ(ports_of(peer.client(), name), want);
        ASSERT_TRUE(peer.connect_to(name));
        // A tone of its own on each channel, so that crossed wires show.
        std::vector<std::vector<float>> play;
        for (int c = 0; c < 16; c++)
            play.push_back(ft::sine(0.05f * (c + 1), 300 + 100 * c, 4800, 48000));
        ASSERT_TRUE(ft::take(peer, play, 6000));
        size_t lag = ft::onset(peer.recorded(0));
        ASSERT_GE(lag, ft::min_delay(48000));
        for (int c = 0; c < 16; c++)
            EXPECT_EQ(ft::delayed_error(play[c], peer.recorded(c), lag, 0, 5000), 0.0f)
                << "channel " << c + 1;
    }
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
}

// Too many channels: refused before the display or the server is touched,
// although both are there.
TEST_F(EdgeOptions, TooManyChannelsReachNeitherServer)
{
    vt::Jackd jackd;
    vt::JackPeer peer(jackd.name(), 1, "watch");
    for (const char *k : {"17", "99999999999"}) {
        SCOPED_TRACE(k);
        std::string name = "many" + vt::unique_tag();
        vt::Proc p(ft::args({"-name", name, "-s", jackd.name(), "-k", k}),
                   {"DISPLAY=" + xvfb->display()});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "Number of channels must be 1..16.\n");
        EXPECT_EQ(vt::find_window(xvfb->conn(), name, 0), (Window) None);
    }
    EXPECT_EQ(clients(peer), std::vector<std::string>{"system"});
}

// A geometry the X parser cannot read leaves the window where it would be
// without one.
TEST_F(EdgeOptions, GarbageGeometryKeepsTheDefaultPosition)
{
    vt::Jackd jackd;
    for (const char *g : {"garbage", "=x", "x+", "%s%s%n", "+a+b", ""}) {
        SCOPED_TRACE(std::string("-g '") + g + "'");
        std::string name = "geo" + vt::unique_tag();
        ft::Running prog = ft::start_program(
            *xvfb, ft::args({"-name", name, "-s", jackd.name(), "-g", g}), name);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        XWindowAttributes wa;
        ASSERT_TRUE(XGetWindowAttributes(xvfb->conn(), prog.window, &wa));
        EXPECT_EQ(wa.x, 100);
        EXPECT_EQ(wa.y, 100);
        EXPECT_EQ(wa.width, 640);
        EXPECT_EQ(wa.height, 75);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
    }
}

// JACK takes client names of up to 63 bytes ("Please use 63 characters or
// less", although jack_client_name_size() gives 65). A longer -name is cut
// to that; a second program under the same long name cannot be given a
// unique one and says so.
TEST_F(EdgeOptions, LongNameIsCutToWhatJackTakes)
{
    vt::Jackd jackd;
    std::string given = vt::unique_tag();
    given += std::string(300 - given.size(), 'n');
    const std::string cut = given.substr(0, 63);
    ft::Running first =
        ft::start_program(*xvfb, ft::args({"-name", given, "-s", jackd.name()}), cut);
    ASSERT_NE(first.window, (Window) None) << first.proc->err();
    {
        vt::JackPeer peer(jackd.name(), 1, "watch");
        EXPECT_EQ(ports_of(peer.client(), cut),
                  (std::vector<std::string>{cut + ":in_1", cut + ":out_1"}));
    }
    char *title = nullptr;
    ASSERT_TRUE(XFetchName(xvfb->conn(), first.window, &title));
    EXPECT_EQ(std::string(title), cut);
    XFree(title);

    vt::Proc second(ft::args({"-name", given, "-s", jackd.name()}),
                    {"DISPLAY=" + xvfb->display()});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(ft::last_line(second.err()), "Can't connect to JACK\n");
    EXPECT_EQ(ft::interrupt(*first.proc), 0) << first.proc->err();
}

// A server name that runs nowhere: no other server is taken instead.
TEST_F(EdgeOptions, AbsentServerIsNotReplacedByARunningOne)
{
    vt::Jackd jackd;
    vt::JackPeer peer(jackd.name(), 1, "watch");
    std::string absent = jackd.name() + "absent";
    vt::Proc p(ft::args({"-s", absent}), {"DISPLAY=" + xvfb->display()});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(ft::last_line(p.err()), "Can't connect to JACK\n");
    EXPECT_EQ(clients(peer), std::vector<std::string>{"system"});
}

// jackd's libjack overruns a buffer on its stack with a server name longer
// than 256 bytes: such a name, from -s or from JACK_DEFAULT_SERVER (which
// libjack reads when no name is given), is refused before JACK is called.
// 256 bytes still go to JACK, which finds no such server (none can listen
// under a name that long). A refused JACK_DEFAULT_SERVER does not matter
// when -s names the server.
TEST_F(EdgeOptions, ServerNamesLongerThanJackTakesAreRefused)
{
    vt::Jackd jackd;
    const std::string refused = "JACK server name must be at most 256 bytes.\n";
    const struct Case {
        size_t length;
        bool by_option;  // -s, else JACK_DEFAULT_SERVER
        bool taken;
    } cases[] = {{256, true, true},    {256, false, true},   {257, true, false},
                 {257, false, false},  {265, true, false},   {265, false, false},
                 {5000, true, false},  {5000, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.by_option ? " by -s" : " by JACK_DEFAULT_SERVER"));
        const std::string server(c.length, 's');
        std::vector<std::string> env = {"DISPLAY=" + xvfb->display()};
        if (!c.by_option) env.push_back("JACK_DEFAULT_SERVER=" + server);
        vt::Proc p(ft::args(c.by_option ? std::vector<std::string>{"-s", server}
                                        : std::vector<std::string>{}),
                   env);
        EXPECT_EQ(p.wait(), 1) << p.err();
        if (c.taken) EXPECT_EQ(ft::last_line(p.err()), "Can't connect to JACK\n");
        else EXPECT_EQ(p.err(), refused);
    }
    std::string name = "srv" + vt::unique_tag();
    ft::Running prog =
        ft::start_program(*xvfb, ft::args({"-name", name, "-s", jackd.name()}), name,
                          {"JACK_DEFAULT_SERVER=" + std::string(5000, 's')});
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
}

// The most common pixel of an image area and how many pixels differ from it.
struct Area
{
    unsigned long background = 0;
    int differing = 0;
};

Area look(XImage *img, int x0, int y0, int w, int h)
{
    std::map<unsigned long, int> count;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) count[XGetPixel(img, x, y)]++;
    Area a;
    int most = 0;
    for (auto &c : count)
        if (c.second > most) {
            most = c.second;
            a.background = c.first;
        }
    a.differing = w * h - most;
    return a;
}

// A font that does not exist: the value texts are drawn all the same.
TEST_F(EdgeOptions, MissingFontStillShowsTheValueTexts)
{
    vt::Jackd jackd;
    ft::ResourceFile res("*font.params: no-such-family-vt-faults:bold:pixelsize=11\n");
    std::string name = "font" + vt::unique_tag();
    ft::Running prog = ft::start_program(*xvfb, ft::args({"-name", name, "-s", jackd.name()}),
                                         name, {"XENVIRONMENT=" + res.path});
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    // The meter window at (275, 1) holds the three value rows.
    const int mx = 275, my = 1;
    Display *d = xvfb->conn();
    bool drawn = vt::wait_for(
        [&] {
            // An image of a window that is not yet mapped is an X error.
            XWindowAttributes wa;
            if (!XGetWindowAttributes(d, prog.window, &wa) || wa.map_state != IsViewable)
                return false;
            XImage *img = XGetImage(d, prog.window, mx, my, 72, 56, AllPlanes, ZPixmap);
            if (!img) return false;
            bool all = true;
            for (int row : {0, 18, 36}) all &= look(img, 0, row + 2, 72, 16).differing >= 10;
            XDestroyImage(img);
            return all;
        },
        3000);
    EXPECT_TRUE(drawn) << "a value row stayed empty";
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
    EXPECT_EQ(prog.proc->err(), "");
}

}  // namespace

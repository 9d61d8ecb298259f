// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The stereo plugin in jalv.gtk3 on a private Xvfb and jackd: jalv shows
// the plugin's own window, the program's, through suil; its threshold knob
// turned through XTest changes the level of the audio by as many dB as the
// program's knob turned the same way; jalv stops cleanly. A picture of
// jalv's window is left in the build tree for docs/plugins.md.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/images/pngwrite.h"
#include "tests/support/lv2host.h"
#include "tests/support/support.h"

namespace {

const unsigned RATE = 48000;
const size_t TAKE = RATE / 2;

// A window's place on the screen and its pixels in a rectangle.
struct Shot
{
    int w = 0, h = 0;
    std::vector<unsigned long> px;
};

Shot shoot(Display *d, Window win, int x, int y, int w, int h)
{
    Shot s;
    XImage *im = XGetImage(d, win, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (!im) return s;
    s.w = w;
    s.h = h;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) s.px.push_back(XGetPixel(im, i, j));
    XDestroyImage(im);
    return s;
}

void screen_position(Display *d, Window w, int &x, int &y)
{
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
}

Window top_level(Display *d, Window w)
{
    for (;;) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return w;
        if (kids) XFree(kids);
        if (parent == root) return w;
        w = parent;
    }
}

bool save_png(Display *d, Window w, const std::string &path)
{
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) return false;
    XImage *im = XGetImage(d, w, 0, 0, (unsigned) wa.width, (unsigned) wa.height, AllPlanes,
                           ZPixmap);
    if (!im) return false;
    PngPicture pic;
    pic.width = wa.width;
    pic.height = wa.height;
    pic.color_type = PNG_COLOR_TYPE_RGB;
    pic.bit_depth = 8;
    for (int y = 0; y < wa.height; y++)
        for (int x = 0; x < wa.width; x++) {
            unsigned long p = XGetPixel(im, x, y);
            pic.rows.push_back((uint8_t) (p >> 16));
            pic.rows.push_back((uint8_t) (p >> 8));
            pic.rows.push_back((uint8_t) p);
        }
    XDestroyImage(im);
    return write_png(path, pic);
}

// A full-scale 1 kHz sine on both channels.
std::vector<std::vector<float>> sine()
{
    std::vector<float> s(TAKE);
    for (size_t i = 0; i < TAKE; i++) s[i] = (float) sin(2 * M_PI * 1000.0 * (double) i / RATE);
    return {s, s};
}

// The highest output peak over the second half of a take, after the
// limiter has settled on the sine: freewheeling, so that no period is lost.
float settled_peak(vt::JackPeer &peer)
{
    if (!peer.freewheel(true)) return -1;
    bool ok = peer.start(sine(), TAKE) && peer.wait_done();
    peer.freewheel(false);
    if (!ok) return -1;
    float peak = 0;
    for (int c = 0; c < 2; c++)
        for (size_t i = TAKE / 2; i < TAKE; i++)
            peak = std::max(peak, fabsf(peer.recorded(c)[i]));
    return peak;
}

// Turns the threshold knob of the window win (the program's window, in a
// host or not) 30 px down, and returns by how many dB the output level
// changed. The knob has written its value once its text has changed.
double threshold_turn_db(Display *d, vt::JackPeer &peer, Window win)
{
    float before = settled_peak(peer);
    Shot text = shoot(d, win, 275, 19, 72, 18);
    int x, y;
    screen_position(d, win, x, y);
    XTestFakeMotionEvent(d, DefaultScreen(d), x + 136, y + 28, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeMotionEvent(d, DefaultScreen(d), x + 136, y + 58, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    bool turned = vt::wait_for([&] { return shoot(d, win, 275, 19, 72, 18).px != text.px; });
    EXPECT_TRUE(turned);
    float after = settled_peak(peer);
    EXPECT_GT(before, 0.5f);
    EXPECT_GT(after, 0.1f);
    return 20.0 * log10((double) after / before);
}

// jalv.gtk3 showing the stereo plugin on xvfb and jackd, with peer (which
// it creates) connected to it; the window of the plugin, on the screen,
// in ui. Null when jalv did not start.
std::unique_ptr<vt::Proc> start_jalv(const vt::Xvfb &xvfb, const vt::Jackd &jackd,
                                     const std::string &name, std::unique_ptr<vt::JackPeer> &peer,
                                     Window &ui)
{
    Display *d = xvfb.conn();
    const std::vector<std::string> env = {"DISPLAY=" + xvfb.display(),
                                          "LV2_PATH=" + vt::lv2_path(),
                                          "JACK_DEFAULT_SERVER=" + jackd.name(),
                                          "JACK_NO_START_SERVER=1", "NO_AT_BRIDGE=1",
                                          "GDK_BACKEND=x11"};
    peer.reset(new vt::JackPeer(jackd.name(), 2));
    std::unique_ptr<vt::Proc> jalv;
    for (int tries = 0; tries < 3; tries++) {
        jalv.reset(new vt::Proc({"jalv.gtk3", "-n", name, "urn:vomra-tarn:limiter-2"}, env));
        vt::wait_for([&] { return !jalv->running() || peer->connect_to(name); });
        // libjack gives a new client's thread one second to start; on a
        // machine loaded far beyond its cores it has been seen to miss that
        // ("Start thread error"), and jalv gives up.
        if (jalv->running() || jalv->err().find("Start thread error") == std::string::npos)
            break;
    }
    ui = None;
    EXPECT_TRUE(jalv->running()) << jalv->err();
    EXPECT_TRUE(peer->connect_to(name));
    if (!jalv->running()) return jalv;

    // The program's window inside jalv's, at its own size.
    ui = vt::await_window(d, "vomra-tarn");
    EXPECT_NE(ui, (Window) None);
    if (ui == None) return jalv;
    // suil builds it in a plug of its own, which GTK then embeds in jalv's
    // window, titled by the plugin's name.
    EXPECT_TRUE(vt::wait_for([&] {
        char *title = nullptr;
        bool embedded = XFetchName(d, top_level(d, ui), &title) && title &&
                        std::string(title) == "vomra-tarn limiter (stereo)";
        if (title) XFree(title);
        return embedded;
    }));
    // Knobs take the pointer once jalv's window is on the screen.
    EXPECT_TRUE(vt::wait_for([&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(d, ui, &wa) && wa.map_state == IsViewable;
    }));
    return jalv;
}

TEST(JalvGtk3, ShowsThePluginsWindowWhoseKnobsMoveTheAudio)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    Display *d = xvfb.conn();
    const std::string name = "jalvui" + vt::unique_tag();
    std::unique_ptr<vt::JackPeer> peer;
    Window ui = None;
    std::unique_ptr<vt::Proc> jalv = start_jalv(xvfb, jackd, name, peer, ui);
    ASSERT_TRUE(jalv->running()) << jalv->err();
    ASSERT_NE(ui, (Window) None);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(d, ui, &wa));
    EXPECT_EQ(wa.width, 640);
    EXPECT_EQ(wa.height, 75);

    const double plugin_db = threshold_turn_db(d, *peer, ui);
    // For docs/plugins.md: jalv's window after two seconds of a sine 10 dB over
    // the threshold, in real time, so that the meter shows it.
    std::vector<std::vector<float>> loud = sine();
    for (auto &ch : loud) {
        ch.resize(2 * RATE);
        for (size_t i = 0; i < ch.size(); i++) ch[i] = 2.2f * ch[i % TAKE];
    }
    ASSERT_TRUE(peer->start(loud, 2 * RATE));
    ASSERT_TRUE(peer->wait_done());
    EXPECT_TRUE(save_png(d, top_level(d, ui), VT_BINARY_DIR "/jalv-gtk3.png"));

    // The program, turned the same way, beside it.
    const std::string pname = "prog" + vt::unique_tag();
    vt::Proc program({vt::program_path(), "-k", "2", "-name", pname, "-s", jackd.name(), "-g",
                      "+0+300"},
                     {"DISPLAY=" + xvfb.display()});
    Window pwin = vt::await_window(d, pname);
    ASSERT_NE(pwin, (Window) None);
    std::unique_ptr<vt::JackPeer> ppeer(new vt::JackPeer(jackd.name(), 2, "vtpeer2"));
    ASSERT_TRUE(vt::wait_for([&] { return ppeer->connect_to(pname); }));
    const double program_db = threshold_turn_db(d, *ppeer, pwin);

    RecordProperty("plugin_db", std::to_string(plugin_db));
    RecordProperty("program_db", std::to_string(program_db));
    // -3 dB on the knob's steps; both limiters hold the sine's peaks at the
    // threshold, the same engine on the same samples.
    EXPECT_NEAR(program_db, -3.0, 0.05);
    EXPECT_NEAR(plugin_db, program_db, 0.01);
    // The knob panel and the logo look the same in both: the same drawing.
    auto left = [&](Window w) { return shoot(d, w, 0, 0, 275, 75).px; };
    auto logo = [&](Window w) { return shoot(d, w, 605, 0, 35, 35).px; };
    EXPECT_TRUE(left(ui) == left(pwin));
    EXPECT_TRUE(logo(ui) == logo(pwin));

    // Clients before the server; jalv ends on SIGTERM, closing its UI.
    ppeer.reset();
    ASSERT_TRUE(program.wait_catches(SIGINT));
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.err();
    peer.reset();
    jalv->signal(SIGTERM);
    EXPECT_EQ(jalv->wait(), 0) << jalv->err();
    EXPECT_EQ(jalv->err().find("rror"), std::string::npos) << jalv->err();
}

// On a desktop at 200 %, whose Xft.dpi xrdb has loaded as 192, the
// plugin's window in jalv.gtk3 (which passes no ui:scaleFactor) is
// 1280 x 150 as the program's is, jalv's window holds it whole, and its
// pictures are the program's at that scale.
TEST(JalvGtk3, ShowsThePluginsWindowAtTheScreensDensity)
{
    // Wide enough for the window at 2, all of which XGetImage must see.
    vt::Xvfb xvfb("2048x768x24");
    ASSERT_TRUE(xvfb.merge_resources("Xft.dpi: 192\n"));
    vt::Jackd jackd;
    Display *d = xvfb.conn();
    std::unique_ptr<vt::JackPeer> peer;
    Window ui = None;
    std::unique_ptr<vt::Proc> jalv = start_jalv(xvfb, jackd, "jalvhi" + vt::unique_tag(), peer, ui);
    ASSERT_TRUE(jalv->running()) << jalv->err();
    ASSERT_NE(ui, (Window) None);
    XWindowAttributes wa, top;
    ASSERT_TRUE(XGetWindowAttributes(d, ui, &wa));
    EXPECT_EQ(wa.width, 1280);
    EXPECT_EQ(wa.height, 150);
    // jalv takes the size the window asks for.
    EXPECT_TRUE(vt::wait_for([&] {
        return XGetWindowAttributes(d, top_level(d, ui), &top) && top.width >= 1280 &&
               top.height >= 150;
    })) << top.width << " x " << top.height;

    const std::string pname = "prog" + vt::unique_tag();
    vt::Proc program({vt::program_path(), "-name", pname, "-s", jackd.name(), "-g", "+0+400"},
                     {"DISPLAY=" + xvfb.display(), "XENVIRONMENT=/nonexistent/vt-no-resources"});
    Window pwin = vt::await_window(d, pname);
    ASSERT_NE(pwin, (Window) None);
    ASSERT_TRUE(vt::wait_for(
        [&] { return XGetWindowAttributes(d, pwin, &wa) && wa.map_state == IsViewable; }));
    EXPECT_EQ(wa.width, 1280);
    EXPECT_EQ(wa.height, 150);
    auto left = [&](Window w) { return shoot(d, w, 0, 0, 550, 150).px; };
    auto logo = [&](Window w) { return shoot(d, w, 1210, 0, 70, 70).px; };
    EXPECT_TRUE(vt::wait_for([&] { return left(ui) == left(pwin) && logo(ui) == logo(pwin); }));

    peer.reset();
    ASSERT_TRUE(program.wait_catches(SIGINT));
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.err();
    jalv->signal(SIGTERM);
    EXPECT_EQ(jalv->wait(), 0) << jalv->err();
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program as a user runs it on a HiDPI desktop, whose resources xrdb
// has loaded into the X server: the window's size from Xft.dpi and from
// ".scale", texts whole; settings from the server's resources, under the
// command line's; and a drag that moves a knob by the same steps for the
// same hand movement at every scale.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/layout.h"
#include "tests/faults/faults.h"
#include "tests/hidpi/shots.h"

namespace {

using namespace shots;

class ProgramScale : public ::testing::Test
{
protected:
    // Wide enough for the window at 2, all of which XGetImage must see.
    static void SetUpTestSuite()
    {
        catch_x_errors();
        xvfb = new vt::Xvfb("2048x768x24");
    }
    static void TearDownTestSuite() { delete xvfb; }
    void SetUp() override
    {
        char t[] = "/tmp/vt-home-XXXXXX";
        home = mkdtemp(t);
        ASSERT_TRUE(xvfb->remove_resources());
    }
    void TearDown() override { rmdir(home.c_str()); }

    // The program named name at +0+y, its user's files out of the way.
    ft::Running start(const std::string &name, int y, std::vector<std::string> a = {})
    {
        a.insert(a.begin(), {"-name", name, "-s", jackd.name(), "-g", "+0+" + std::to_string(y)});
        ft::Running r = ft::start_program(*xvfb, ft::args(a), name,
                                          {"HOME=" + home, "XENVIRONMENT=" + no_resources.path});
        EXPECT_NE(r.window, (Window) None) << (r.proc ? r.proc->err() : "");
        // Presses and pictures need the window on the screen.
        EXPECT_TRUE(vt::wait_for([&] {
            XWindowAttributes wa;
            return XGetWindowAttributes(d(), r.window, &wa) && wa.map_state == IsViewable;
        }));
        return r;
    }
    void stop(ft::Running &r) { EXPECT_EQ(ft::interrupt(*r.proc), 0) << r.proc->err(); }

    // The value texts and the knobs as the window at scale s shows them.
    std::vector<unsigned long> shown(Window w, double s)
    {
        const WindowLayout l = window_layout(s);
        std::vector<unsigned long> px = shoot(d(), w, l.meter.x, l.meter.y, l.column(72),
                                              l.text[2].y + l.text[2].h).px;
        for (const Box &k : l.knob) {
            std::vector<unsigned long> knob = shoot(d(), w, k.x, k.y, k.w, k.h).px;
            px.insert(px.end(), knob.begin(), knob.end());
        }
        return px;
    }
    bool show_the_same(Window a, Window b, double s)
    {
        return vt::wait_for([&] { return shown(a, s) == shown(b, s); });
    }

    static Display *d() { return xvfb->conn(); }
    static vt::Xvfb *xvfb;
    vt::Jackd jackd;
    ft::ResourceFile no_resources{""};
    std::string home;
};
vt::Xvfb *ProgramScale::xvfb;

// Xft.dpi 192 gives 1280 x 150, ".scale" 1.5 over it 960 x 113: the
// size the window manager is asked to keep, and the texts whole in it.
TEST_F(ProgramScale, TheDesktopsDensityOrTheSettingSizesTheWindow)
{
    ASSERT_TRUE(xvfb->merge_resources("Xft.dpi: 192\n"));
    struct Case {
        std::vector<std::string> args;
        double scale;
        int w, h;
    } cases[] = {
        {{}, 2.0, 1280, 150},
        {{"-xrm", "*scale: 1.5"}, 1.5, 960, 113},
    };
    int y = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.w);
        const std::string name = "scaled" + std::to_string(c.w) + vt::unique_tag();
        ft::Running r = start(name, y, c.args);
        ASSERT_NE(r.window, (Window) None);
        y += c.h + 10;
        Rect g = geometry(d(), r.window);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
        XSizeHints hints;
        long supplied;
        ASSERT_TRUE(XGetWMNormalHints(d(), r.window, &hints, &supplied));
        EXPECT_EQ(hints.min_width, c.w);
        EXPECT_EQ(hints.max_width, c.w);
        EXPECT_EQ(hints.min_height, c.h);
        EXPECT_EQ(hints.max_height, c.h);

        const WindowLayout l = window_layout(c.scale);
        const Box &m = l.meter;
        const Shot meter = shoot(d(), r.window, m.x, m.y, m.w, m.h);
        // The meter's background is the colour below the texts.
        EXPECT_TRUE(texts_whole(text_ink(meter, l, meter.at(1, 1)), l));
        stop(r);
    }
}

// What xrdb loaded acts as ~/.Xdefaults did: a window that reads the
// threshold from the server's resources shows what one given it on the
// command line under another name (which the server's entry does not
// reach) shows; the command line still wins over the server, and a bad
// value there is reported once.
TEST_F(ProgramScale, TheServersSettingsTakeEffectUnderTheCommandLine)
{
    ASSERT_TRUE(xvfb->merge_resources("vomra-tarn.threshold: -6\n"));
    const std::string given = "given" + vt::unique_tag();
    struct Case {
        std::vector<std::string> args;  // of the program reading the server's resources
        const char *threshold;          // what it must show
        std::vector<std::string> messages;
    } cases[] = {
        {{}, "-6", {}},
        {{"-xrm", "vomra-tarn.threshold: -2", "-xrm", "vomra-tarn.input: loud"}, "-2",
         {"Ignoring the resource \".input\": \"loud\" is not a number."}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        std::vector<std::string> args = {"-name", "vomra-tarn"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ft::Running served = start("vomra-tarn", 0, args);
        ft::Running ref = start(given, 100, {"-xrm", given + ".threshold: " + c.threshold});
        ASSERT_NE(served.window, (Window) None);
        ASSERT_NE(ref.window, (Window) None);
        EXPECT_TRUE(show_the_same(served.window, ref.window, 1.0));
        stop(ref);
        stop(served);
        EXPECT_EQ(ft::own_lines(served.proc->err()), c.messages);
    }
}

// At scale 2 a 60-pixel drag down turns the threshold knob 30 steps, as
// a 30-pixel drag does at 1: the window shows what one started at -3 dB
// shows.
TEST_F(ProgramScale, ADragTakesTheScaleInPixelsAStep)
{
    const std::string tag = vt::unique_tag();
    ft::Running dragged = start("dragged" + tag, 0, {"-xrm", "*scale: 2"});
    ft::Running set = start("set" + tag, 200, {"-xrm", "*scale: 2", "-xrm", "*threshold: -3"});
    ASSERT_NE(dragged.window, (Window) None);
    ASSERT_NE(set.window, (Window) None);
    const std::vector<unsigned long> before = shown(dragged.window, 2.0);

    const Box k = window_layout(2.0).knob[1];
    int wx = 0, wy = 0;
    Window child;
    XTranslateCoordinates(d(), dragged.window, DefaultRootWindow(d()), 0, 0, &wx, &wy, &child);
    const int x = wx + k.x + k.w / 2, y = wy + k.y + k.h / 2;
    XTestFakeMotionEvent(d(), DefaultScreen(d()), x, y, 0);
    XTestFakeButtonEvent(d(), 1, True, 0);
    for (int i = 1; i <= 60; i++) XTestFakeMotionEvent(d(), DefaultScreen(d()), x, y + i, 0);
    XTestFakeButtonEvent(d(), 1, False, 0);
    XTestFakeMotionEvent(d(), DefaultScreen(d()), 2000, 760, 0);
    XSync(d(), False);

    EXPECT_TRUE(show_the_same(dragged.window, set.window, 2.0));
    EXPECT_NE(shown(dragged.window, 2.0), before);
    stop(set);
    stop(dragged);
}

}  // namespace

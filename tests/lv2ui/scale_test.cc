// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The plugins' window at a scale, in a host of the tests' own: the scale
// factor the host passes at the start or later through the options
// interface, else the density of the host's screen; the size the window
// tells the host, and its pixels against the program's window at that
// scale.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/mainwin.h"
#include "gui/resources.h"
#include "tests/support/barelink.h"
#include "tests/support/lv2uihost.h"
#include "tests/support/support.h"

namespace {

const char PLUGIN[] = "urn:vomra-tarn:limiter-2";

int x_errors = 0;
int count_error(Display *, XErrorEvent *e)
{
    x_errors++;
    fprintf(stderr, "X error %d of request %d.%d on 0x%lx\n", (int) e->error_code,
            (int) e->request_code, (int) e->minor_code, e->resourceid);
    return 0;
}

struct Size
{
    int w, h;
    bool operator==(const Size &o) const { return w == o.w && h == o.h; }
};

class UiScale : public ::testing::Test
{
protected:
    // Wide enough for two windows at 2 side by side, all of which XGetImage
    // must see.
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb("2048x768x24");
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        XSetErrorHandler(count_error);
        disp = new X_display(xvfb->display().c_str());
        root = new X_rootwin(disp);
        world = new vt::Lv2world();
    }
    static void TearDownTestSuite()
    {
        delete world;
        delete root;
        delete disp;
        delete xvfb;
    }
    void SetUp() override { x_errors = 0; }
    void TearDown() override
    {
        XSync(d(), False);
        EXPECT_EQ(x_errors, 0);
        xvfb->remove_resources();
    }
    static Display *d() { return xvfb->conn(); }

    static Size size_of(Window w)
    {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d(), w, &wa)) return {0, 0};
        return {wa.width, wa.height};
    }
    // The UI maps its window on a connection of its own: this one may
    // look before the server has done so.
    static bool viewable(Window w)
    {
        XWindowAttributes wa;
        return XGetWindowAttributes(d(), w, &wa) && wa.map_state == IsViewable;
    }
    static std::vector<unsigned long> pixels(Window w)
    {
        Size s = size_of(w);
        std::vector<unsigned long> p;
        XImage *im = XGetImage(d(), w, 0, 0, (unsigned) s.w, (unsigned) s.h, AllPlanes, ZPixmap);
        if (!im) return p;
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++) p.push_back(XGetPixel(im, x, y));
        XDestroyImage(im);
        return p;
    }

    // The program's window at a scale, with everything it has been asked
    // to draw on the screen.
    struct Program
    {
        Program(double scale, int x, int y)
        {
            EXPECT_TRUE(load_resources(res, disp, DEFAULT_VALUE_FONT, vt::data_dir().c_str(), scale));
            win.reset(new Mainwin(root, &res, new vt::BareLink(), x, y, "vomra-tarn", "Vomra-tarn"));
            settle();
        }
        ~Program()
        {
            win.reset();
            free_resources(res, disp);
        }
        void settle()
        {
            XSync(disp->dpy(), False);
            root->handle_event();
            XSync(disp->dpy(), False);
        }
        void turn(int k, double v)
        {
            win->knob(k)->assign_value(v);
            win->on_callback(CB_CHANGE, win->knob(k), nullptr);
            settle();
        }
        Resources res;
        std::unique_ptr<Mainwin> win;
    };

    // Idles the UI until it has the size and shows what the program's
    // window shows.
    static bool shows_as(vt::Lv2ui &ui, const Program &program)
    {
        const std::vector<unsigned long> want = pixels(program.win->win());
        return vt::wait_for([&] {
            ui.idle();
            XSync(d(), False);
            return viewable(ui.widget()) && size_of(ui.widget()) == size_of(program.win->win()) &&
                   pixels(ui.widget()) == want;
        });
    }

    static vt::Xvfb *xvfb;
    static X_display *disp;
    static X_rootwin *root;
    static vt::Lv2world *world;
};
vt::Xvfb *UiScale::xvfb;
X_display *UiScale::disp;
X_rootwin *UiScale::root;
vt::Lv2world *UiScale::world;

// ui:scaleFactor 2 from the host, or Xft.dpi 192 on a server where the
// host passes none: the window is 1280 x 150, it asks the host for that,
// and it is the program's window at scale 2 pixel for pixel.
TEST_F(UiScale, TheHostsFactorOrTheScreensDensity)
{
    Program program(2.0, 0, 400);
    struct Case {
        const char *what;
        float factor;
        const char *server;
    } cases[] = {
        {"ui:scaleFactor 2", 2.0f, ""},
        {"Xft.dpi 192", 0, "Xft.dpi: 192\n"},
        {"ui:scaleFactor 2 over Xft.dpi 96", 2.0f, "Xft.dpi: 96\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(xvfb->remove_resources());
        if (*c.server) {
            ASSERT_TRUE(xvfb->merge_resources(c.server));
        }
        vt::Lv2ui ui(*world, d(), PLUGIN, 0, 0, "", c.factor);
        ASSERT_TRUE(ui.ok());
        EXPECT_EQ(ui.asked_width, 1280);
        EXPECT_EQ(ui.asked_height, 150);
        EXPECT_TRUE(shows_as(ui, program));
    }
}

// A factor the host sends later redraws the window at it, the knobs where
// they were, and tells the host the new size; a factor that is none is
// refused and changes nothing.
TEST_F(UiScale, ALaterFactorRedrawsTheWindowAtIt)
{
    vt::Lv2ui ui(*world, d(), PLUGIN, 0, 0);
    ASSERT_TRUE(ui.ok());
    ui.set_control(1, -4.0f);
    struct Step {
        float factor;   // sent through the options interface, 0 for none
        int w, h;       // the size asked for
    } steps[] = {{0, 640, 75}, {2.0f, 1280, 150}, {1.5f, 960, 113}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.w);
        if (st.factor) {
            ASSERT_TRUE(ui.set_scale_factor(st.factor));
        }
        EXPECT_EQ(ui.asked_width, st.w);
        EXPECT_EQ(ui.asked_height, st.h);
        Program program(st.factor ? st.factor : 1.0, 0, 400);
        program.turn(1, -4.0);
        EXPECT_TRUE(shows_as(ui, program));
    }
    EXPECT_FALSE(ui.set_scale_factor(-1.0f));
    EXPECT_EQ(size_of(ui.widget()), (Size{960, 113}));
}

}  // namespace

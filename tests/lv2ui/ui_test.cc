// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The plugins' X11 UI in a host of the tests' own, on a private Xvfb:
// its pixels against the program's window fed the same knob values and
// meter takes, knobs turned through XTest writing the plugin's ports,
// instances side by side, many opened and closed in one process, and a
// missing picture.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gui/knobsteps.h"
#include "gui/mainwin.h"
#include "gui/resources.h"
#include "tests/support/barelink.h"
#include "tests/support/lv2uihost.h"
#include "tests/support/support.h"

namespace {

XrmOptionDescRec no_options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
};

// X errors of any connection of the process, the UI's among them.
int x_errors = 0;
int count_error(Display *, XErrorEvent *)
{
    x_errors++;
    return 0;
}

struct Take
{
    float peak, gmax, gmin;
};

using vt::BareLink;

class UiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb();
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        XSetErrorHandler(count_error);
        static char prog[] = "vomra-tarn";
        static char *argv[] = {prog, nullptr};
        int argc = 1;
        resman = new X_resman();
        resman->init(&argc, argv, prog, no_options, 1);
        disp = new X_display(xvfb->display().c_str());
        setup_resources(disp, resman);
        root = new X_rootwin(disp);
        world = new vt::Lv2world();
    }
    static void TearDownTestSuite()
    {
        delete world;
        delete root;
        release_resources(disp);
        delete disp;
        delete resman;
        delete xvfb;
    }
    void SetUp() override { x_errors = 0; }
    void TearDown() override
    {
        XSync(d(), False);
        EXPECT_EQ(x_errors, 0);
    }

    static Display *d() { return xvfb->conn(); }

    // A window as the screen shows it.
    static std::vector<unsigned long> pixels(Window w)
    {
        XImage *im = XGetImage(d(), w, 0, 0, 640, 75, AllPlanes, ZPixmap);
        std::vector<unsigned long> p;
        if (!im) return p;
        for (int y = 0; y < 75; y++)
            for (int x = 0; x < 640; x++) p.push_back(XGetPixel(im, x, y));
        XDestroyImage(im);
        return p;
    }
    static int differences(const std::vector<unsigned long> &a,
                           const std::vector<unsigned long> &b)
    {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
        return n;
    }

    // The program's window, drawn with the program's resources, with
    // everything it has been asked to draw on the screen.
    static Mainwin *program_window(int x, int y, bool auto_release = false)
    {
        JclientSettings start;
        start.auto_release = auto_release;
        Mainwin *w = new Mainwin(root, &program_resources, new BareLink(start), x, y,
                                 resman->rname(), resman->rclas());
        settle_program();
        return w;
    }
    static void settle_program()
    {
        XSync(disp->dpy(), False);
        root->handle_event();
        XSync(disp->dpy(), False);
    }
    static void turn(Mainwin *w, int k, double v)
    {
        w->knob(k)->assign_value(v);
        w->on_callback(CB_CHANGE, w->knob(k), nullptr);
    }

    // Idles the UI until pred holds.
    template <class F>
    static bool idle_until(vt::Lv2ui &ui, F pred)
    {
        return vt::wait_for([&] {
            ui.idle();
            return pred();
        });
    }
    // Idles the UI until it shows what the program's window shows, which
    // has drawn everything asked of it; false if it never does.
    static bool shows_as(vt::Lv2ui &ui, Mainwin *program)
    {
        settle_program();
        std::vector<unsigned long> want = pixels(program->win());
        bool same = idle_until(ui, [&] { return differences(pixels(ui.widget()), want) == 0; });
        if (!same) ADD_FAILURE() << differences(pixels(ui.widget()), want) << " pixels differ";
        return same;
    }

    static vt::Xvfb *xvfb;
    static X_resman *resman;
    static X_display *disp;
    static X_rootwin *root;
    static vt::Lv2world *world;
};
vt::Xvfb *UiTest::xvfb;
X_resman *UiTest::resman;
X_display *UiTest::disp;
X_rootwin *UiTest::root;
vt::Lv2world *UiTest::world;

TEST_F(UiTest, EveryPluginHasTheX11UiFromTheBundle)
{
    for (bool true_peak : {false, true})
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(vt::limiter_uri(channels, true_peak));
        vt::Lv2uiInfo info = vt::find_ui(*world, vt::limiter_uri(channels, true_peak));
        EXPECT_TRUE(info.x11);
        EXPECT_EQ(info.bundle, vt::lv2_path() + "/vomra-tarn.lv2/");
        EXPECT_EQ(info.binary, info.bundle + "vomra-tarn-ui.so");
    }
}

// One knob setting, as a control port gives it and as the program's knob
// takes it.
struct Setting
{
    int knob;
    float port_value;  // dB, dB, ms
};

struct Feed
{
    std::vector<Setting> settings;
    std::vector<Take> takes;
};

// Two UIs beside two program windows, fed different settings and takes,
// interleaved: each UI shows exactly what its program window shows, also
// when several takes arrive between two of its updates.
TEST_F(UiTest, DrawsThePixelsOfTheProgramsWindowFedTheSame)
{
    const Feed feeds[2] = {
        {{{KNOB_INPUT, 6.0f}, {KNOB_THRESHOLD, -3.5f}, {KNOB_RELEASE, 200.0f}},
         {{1.0f, 1.0f, 1.0f},
          {2.0f, 1.0f, 0.5f},
          {1.5f, 0.9f, 0.6f},
          {0.1f, 0.95f, 0.8f},
          {10.0f, 0.8f, 0.1f},
          {0.0f, 1.0f, 0.99f},
          {1.2f, 0.99f, 0.7f},
          {0.5f, 1.0f, 0.9f}}},
        {{{KNOB_THRESHOLD, -8.0f}, {KNOB_RELEASE, 1.0f}, {KNOB_INPUT, -10.0f}},
         {{3.0f, 1.0f, 0.3f}, {0.2f, 0.7f, 0.4f}, {1.0f, 1.0f, 0.95f}}},
    };
    std::unique_ptr<Mainwin> program[2];
    std::unique_ptr<vt::Lv2ui> ui[2];
    for (int i = 0; i < 2; i++) {
        program[i].reset(program_window(0, 160 * i));
        ui[i].reset(new vt::Lv2ui(*world, d(), vt::limiter_uri(2), 0, 160 * i + 80));
        ASSERT_TRUE(ui[i]->ok());
        EXPECT_EQ(ui[i]->asked_width, 640);
        EXPECT_EQ(ui[i]->asked_height, 75);
    }
    for (int i = 0; i < 2; i++) {
        for (const Setting &s : feeds[i].settings) {
            double v = s.knob == KNOB_RELEASE ? s.port_value / 1000.0 : s.port_value;
            turn(program[i].get(), s.knob, v);
            ui[i]->set_control((uint32_t) s.knob, s.port_value);
        }
        ASSERT_TRUE(shows_as(*ui[i], program[i].get()));
    }
    // Every take changes the picture, so a UI that shows what the program
    // shows has drawn it; then the next one is sent. The two UIs take turns.
    for (size_t n = 0; n < 8; n++) {
        for (int i = 0; i < 2; i++) {
            if (n >= feeds[i].takes.size()) continue;
            SCOPED_TRACE("take " + std::to_string(n) + " of UI " + std::to_string(i));
            const Take &t = feeds[i].takes[n];
            program[i]->update_meter(t.gmax, t.gmin, t.peak);
            ui[i]->send_take(t.peak, t.gmax, t.gmin);
            ASSERT_TRUE(shows_as(*ui[i], program[i].get()));
        }
    }
    {
        // Takes that come between two updates make one: the highest peak
        // and the widest range of gain.
        SCOPED_TRACE("three takes in one update");
        const Take burst[] = {{0.7f, 0.9f, 0.45f}, {4.0f, 0.6f, 0.5f}, {1.1f, 0.95f, 0.8f}};
        for (const Take &t : burst) ui[0]->send_take(t.peak, t.gmax, t.gmin);
        program[0]->update_meter(0.95f, 0.45f, 4.0f);
        EXPECT_TRUE(shows_as(*ui[0], program[0].get()));
    }
    for (int i = 0; i < 2; i++) {
        // What the host said is not said back.
        EXPECT_TRUE(ui[i]->writes.empty());
    }
    EXPECT_NE(differences(pixels(ui[0]->widget()), pixels(ui[1]->widget())), 0);
}

// Drags and wheel clicks on the UI's knobs write the plugin's ports with
// the knobs' steps and units.
TEST_F(UiTest, KnobsTurnedThroughXTestWriteThePorts)
{
    const int X = 200, Y = 400;
    vt::Lv2ui ui(*world, d(), vt::limiter_uri(1), X, Y);
    ASSERT_TRUE(ui.ok());
    // Knob centres on the screen.
    auto centre_x = [&](int k) { return X + 50 + 75 * k + 11; };
    const int cy = Y + 17 + 11;
    // Wait for the UI's window on the screen: its knobs are there then.
    std::vector<unsigned long> blank = pixels(ui.parent());
    ASSERT_TRUE(idle_until(ui, [&] { return differences(pixels(ui.parent()), blank) > 1000; }));

    const KnobRange &rel = knob_ranges[KNOB_RELEASE];
    const float release_27 =
        (float) knobsteps::log_value(log(rel.lo), log(rel.hi), 27, rel.step_count) * 1000.0f;
    struct Gesture
    {
        const char *what;
        int knob;
        int button;   // 4, 5: a wheel click; 1: a drag by dy
        int dy;
        uint32_t port;
        float value;
    } gestures[] = {
        {"drag the threshold 20 px down", KNOB_THRESHOLD, 1, 20, 1, -2.0f},
        {"drag the input 30 px up", KNOB_INPUT, 1, -30, 0, 6.0f},
        {"wheel up on the input", KNOB_INPUT, 4, 0, 0, 7.0f},
        {"wheel down on the release", KNOB_RELEASE, 5, 0, 2, release_27},
    };
    for (const Gesture &g : gestures) {
        SCOPED_TRACE(g.what);
        ui.writes.clear();
        XTestFakeMotionEvent(d(), DefaultScreen(d()), centre_x(g.knob), cy, 0);
        XTestFakeButtonEvent(d(), (unsigned) g.button, True, 0);
        if (g.button == 1) XTestFakeMotionEvent(d(), DefaultScreen(d()), centre_x(g.knob), cy + g.dy, 0);
        XTestFakeButtonEvent(d(), (unsigned) g.button, False, 0);
        XSync(d(), False);
        ASSERT_TRUE(idle_until(ui, [&] { return !ui.writes.empty(); }));
        EXPECT_EQ(ui.writes.back().port, g.port);
        EXPECT_EQ(ui.writes.back().value, g.value);
    }
}

// Automation from the host moves the knobs: the UI then shows what the
// program shows with its knobs turned there.
TEST_F(UiTest, HostValuesMoveTheKnobs)
{
    std::unique_ptr<Mainwin> program(program_window(0, 500));
    vt::Lv2ui ui(*world, d(), vt::limiter_uri(8), 0, 600);
    ASSERT_TRUE(ui.ok());
    // Out of range and between steps: the knobs take the nearest step.
    const Setting automation[] = {{KNOB_THRESHOLD, -12.0f}, {KNOB_INPUT, 7.33f},
                                  {KNOB_RELEASE, 1000.0f}, {KNOB_THRESHOLD, -0.26f}};
    for (const Setting &s : automation) {
        SCOPED_TRACE(s.port_value);
        ui.set_control((uint32_t) s.knob, s.port_value);
        turn(program.get(), s.knob, s.knob == KNOB_RELEASE ? s.port_value / 1000.0 : s.port_value);
        EXPECT_TRUE(shows_as(ui, program.get()));
    }
    EXPECT_TRUE(ui.writes.empty());
}

// The host's value of the port "auto", after the audio ports and notify,
// shows in the release's value as the program shows its automatic
// release; the UI writes nothing back.
TEST_F(UiTest, TheAutomaticReleaseShowsAsInTheProgram)
{
    std::unique_ptr<Mainwin> fixed(program_window(0, 300)), autorel(program_window(0, 400, true));
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        vt::Lv2ui ui(*world, d(), vt::limiter_uri(channels), 0, 500);
        ASSERT_TRUE(ui.ok());
        const uint32_t port = 6 + 2 * (uint32_t) channels;
        ui.set_control(port, 1.0f);
        EXPECT_TRUE(shows_as(ui, autorel.get()));
        ui.set_control(port, 0.0f);
        EXPECT_TRUE(shows_as(ui, fixed.get()));
        EXPECT_TRUE(ui.writes.empty());
    }
}

// Ten UIs in one process, opened and closed in a random order while the
// others run: every one opens, and nothing is left behind (the sanitizer
// build reports leaks at exit), no X error either.
TEST_F(UiTest, TenUisOpenAndCloseInAnyOrder)
{
    const int fds = vt::open_fds();
    std::mt19937 rng(21);
    std::unique_ptr<vt::Lv2ui> slots[10];
    int opened = 0;
    for (int step = 0; step < 60; step++) {
        int i = (int) (rng() % 10);
        if (slots[i]) {
            slots[i].reset();
        } else {
            slots[i].reset(new vt::Lv2ui(*world, d(), vt::limiter_uri(2), 64 * (i % 6),
                                         80 * (i / 6) + 300));
            ASSERT_TRUE(slots[i]->ok());
            opened++;
        }
        for (auto &s : slots) {
            if (!s) continue;
            s->set_control(KNOB_THRESHOLD, -(float) (step % 10));
            s->send_take(1.0f + 0.1f * (float) step, 1.0f, 0.5f);
            s->idle();
        }
    }
    for (auto &s : slots) s.reset();
    EXPECT_GE(opened, 10);
    EXPECT_EQ(vt::open_fds(), fds);
}

// Without one of its pictures the UI does not come up: one line on stderr
// names the picture, and the host goes on.
TEST_F(UiTest, AMissingPictureFailsInstantiateWithOneLine)
{
    char tmpl[] = "/tmp/vtuiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    // A bundle with the pictures beside it as they are installed, but one.
    const std::string bundle = top + "/lib/lv2/vomra-tarn.lv2";
    const std::string pictures = bundle + "/" VT_UI_PICTURES;
    const std::string built = vt::lv2_path() + "/vomra-tarn.lv2/" VT_UI_PICTURES;
    ASSERT_EQ(system(("mkdir -p '" + bundle + "' && mkdir -p '" + pictures + "'").c_str()), 0);
    for (const char *p : {"parsect.png", "redvomra.png", "hmeter0.png"}) {
        std::string cmd = "cp '" + built + "/" + p + "' '" + pictures + "/'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    const std::string dir = top;
    const std::string errfile = dir + "/stderr";
    fflush(stderr);
    int saved = dup(2);
    FILE *f = fopen(errfile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), 2);
    const int fds = vt::open_fds();
    bool ok;
    {
        vt::Lv2ui ui(*world, d(), vt::limiter_uri(2), 0, 0, bundle + "/");
        ok = ui.ok();
    }
    const int fds_after = vt::open_fds();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    EXPECT_FALSE(ok);
    EXPECT_EQ(fds_after, fds);
    std::string err;
    if (FILE *r = fopen(errfile.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, r)) > 0) err.append(buf, n);
        fclose(r);
    }
    EXPECT_EQ(err, "Can't open '" + pictures + "/hmeter1.png'\n");
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace

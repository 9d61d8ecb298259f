// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The main window in a process of its own: value texts, knob changes
// reaching the limiter, the meter's pixels and the main-loop steps, the
// stop on a signal among them.

#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/stopsignal.h"
#include "gui/mainwin.h"
#include "gui/resources.h"
#include "tests/support/support.h"

namespace {

// Drives a single Mainwin on a private X server and JACK server, and compares pixels read back
// from the X server with pictures built from the same fonts, colours and images. The fixture
// builds everything once per suite, so its tests share the knob positions, the meter history and
// the bar length. Tests that turn knobs therefore put them back to their starting values, and
// tests that feed the meter first call draw_meter_background(). Input goes straight into
// on_callback() and update_meter(); results are read from the meter pixmap, the meter window, the
// limiter's atomics or Xlib's request counter.
XrmOptionDescRec no_options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
};

class MainwinTest : public ::testing::Test
{
protected:
    // The order matters: the display needs the name of the running Xvfb, the client that of jackd,
    // and the window takes the root, the resources and the client.
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb();
        jackd = new vt::Jackd();
        // A writable array, since argv is handed over as plain char pointers; static storage keeps
        // the strings valid for the rest of the process.
        static char prog[] = "vomra-tarn";
        static char *argv[] = {prog, nullptr};
        int argc = 1;
        resman = new X_resman();
        resman->init(&argc, argv, prog, no_options, 1);
        disp = new X_display(xvfb->display().c_str());
        setup_resources(disp, resman);
        jclient = new Jclient(("mw" + vt::unique_tag()).c_str(), jackd->name().c_str(), 1);
        root = new X_rootwin(disp);
        win = new Mainwin(root, resman, 0, 0, jclient);
        root->handle_event();
        XSync(disp->dpy(), False);
    }
    // The window goes before the client and root it was given, and both servers go last, after
    // everything connected to them.
    static void TearDownTestSuite()
    {
        delete win;
        delete jclient;
        delete root;
        delete disp;
        delete resman;
        delete jackd;
        delete xvfb;
    }
    // Reads the off-screen pixmap, so nothing depends on exposure of the window. The caller owns
    // the image and must free it with XDestroyImage().
    static XImage *meter_snapshot()
    {
        XSync(disp->dpy(), False);
        return XGetImage(disp->dpy(), win->meter_pixmap_id(), 0, 0, 315, 72, AllPlanes, ZPixmap);
    }
    // What the value text of knob k must look like: the same font and
    // colours, the given text ending at x 70 on the baseline y0 + 16.
    static XImage *expected_text(const char *text, int y0, XftColor *color)
    {
        Display *d = disp->dpy();
        Pixmap pm = XCreatePixmap(d, disp->root(), 72, 20, (unsigned) disp->depth());
        GC gc = XCreateGC(d, pm, 0, nullptr);
        X_draw D(d, pm, gc, disp->xft());
        // A new pixmap has undefined contents, so the whole area is painted before the text is
        // drawn.
        D.setcolor(meter_color);
        D.fillrect(0, 0, 72, 20);
        D.setcolor(color);
        D.setfont(value_font);
        D.move(70, 16);
        D.drawstring(text, 1);
        XSync(d, False);
        // The image is a copy on the client side and outlives the pixmap freed below; the caller
        // destroys it.
        XImage *im = XGetImage(d, pm, 0, 0, 72, 20, AllPlanes, ZPixmap);
        XFreeGC(d, gc);
        XFreePixmap(d, pm);
        (void) y0;
        return im;
    }
    // k indexes both tables, so the KNOB_ constants must number input, threshold and release as 0,
    // 1 and 2.
    static void expect_text(int k, const char *text)
    {
        static const int y0[] = {0, 18, 36};
        XftColor *colors[] = {gain_text_color, threshold_text_color, release_text_color};
        XImage *want = expected_text(text, y0[k], colors[k]);
        XImage *got = meter_snapshot();
        int diffs = 0;
        // Rows below the next text's top are that text's.
        int rows = k < 2 ? 18 : 20;
        // The text rows are 18 pixels apart but the pictures 20 high: knob 1 is compared over
        // meter rows 18 to 35, knob 2 over rows 36 to 55.
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < 72; x++)
                if (XGetPixel(want, x, y) != XGetPixel(got, x, y0[k] + y)) diffs++;
        EXPECT_EQ(diffs, 0) << "knob " << k << " does not show \"" << text << "\"";
        XDestroyImage(want);
        XDestroyImage(got);
    }
    // Calls the change callback directly, as no user moves the knob; the new state can be checked
    // on return without waiting for an X event.
    static void turn(int k, double v)
    {
        win->knob(k)->assign_value(v);
        win->on_callback(CB_CHANGE, win->knob(k), nullptr);
    }

    static vt::Xvfb *xvfb;
    static vt::Jackd *jackd;
    static X_resman *resman;
    static X_display *disp;
    static Jclient *jclient;
    static X_rootwin *root;
    static Mainwin *win;
};
vt::Xvfb *MainwinTest::xvfb;
vt::Jackd *MainwinTest::jackd;
X_resman *MainwinTest::resman;
X_display *MainwinTest::disp;
Jclient *MainwinTest::jclient;
X_rootwin *MainwinTest::root;
Mainwin *MainwinTest::win;

// Divides 1 ms to 1 s into 90 steps of equal ratio: step 0 is 0.001, step 30 is 0.01, step 45
// about 0.0316 and step 90 is 1.
double release_at(int step)
{
    return exp(log((double) 0.001f) * (1.0 - step / 90.0));
}

TEST(ValueText, FormatsByKnob)
{
    struct Case { int knob; double value; const char *text; } cases[] = {
        {KNOB_RELEASE, release_at(0), "1.0 ms"},
        {KNOB_RELEASE, release_at(30), "10.0 ms"},
        {KNOB_RELEASE, release_at(44), "29.3 ms"},
        {KNOB_RELEASE, release_at(45), " 32 ms"},
        {KNOB_RELEASE, release_at(74), "293 ms"},
        {KNOB_RELEASE, release_at(75), "0.32 s"},
        {KNOB_RELEASE, release_at(90), "1.00 s"},
        // The limits are single-precision constants, compared in single
        // precision.
        {KNOB_RELEASE, 0.3f, "0.30 s"},
        {KNOB_RELEASE, 0.03f, " 30 ms"},
        {KNOB_RELEASE, 0.029999f, "30.0 ms"},
        {KNOB_THRESHOLD, 0, "  0.0 dB"},
        {KNOB_THRESHOLD, -5.5, " -5.5 dB"},
        {KNOB_THRESHOLD, -10, "-10.0 dB"},
        {KNOB_INPUT, 0, "0.0 dB"},
        {KNOB_INPUT, 30, "30.0 dB"},
        {KNOB_INPUT, -10, "-10.0 dB"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32] = "";
        ASSERT_TRUE(Mainwin::value_text(c.knob, (float) c.value, buf, sizeof(buf)));
        EXPECT_STREQ(buf, c.text);
    }
    char buf[8] = "x";
    EXPECT_FALSE(Mainwin::value_text(3, 1.0f, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "x");
    // The modes: a true-peak ceiling in dBTP, the automatic release after
    // an "A"; neither changes another knob's text.
    struct Mode { int knob; double value; bool tp, autorel; const char *text; } modes[] = {
        {KNOB_THRESHOLD, -10, true, false, "-10.0 dBTP"},
        {KNOB_RELEASE, release_at(30), false, true, "A 10.0 ms"},
        {KNOB_RELEASE, release_at(45), true, true, "A  32 ms"},
        {KNOB_RELEASE, release_at(90), false, true, "A 1.00 s"},
        {KNOB_THRESHOLD, -10, false, true, "-10.0 dB"},
        {KNOB_INPUT, 30, true, true, "30.0 dB"},
    };
    for (auto &m : modes) {
        SCOPED_TRACE(m.text);
        char text[32] = "";
        ASSERT_TRUE(
            Mainwin::value_text(m.knob, (float) m.value, text, sizeof(text), m.tp, m.autorel));
        EXPECT_STREQ(text, m.text);
    }
}

TEST_F(MainwinTest, ValueTextsAreDrawnInTheirRowsAndColours)
{
    // The state of construction first.
    expect_text(KNOB_INPUT, "0.0 dB");
    // value_text() pads this one with leading blanks; they leave no ink and the text is aligned at
    // its right end, so the unpadded string gives the same pixels.
    expect_text(KNOB_THRESHOLD, "0.0 dB");
    expect_text(KNOB_RELEASE, "10.0 ms");

    struct Case { int knob; double value; const char *text; } cases[] = {
        {KNOB_RELEASE, release_at(75), "0.32 s"},
        {KNOB_THRESHOLD, -10, "-10.0 dB"},
        {KNOB_INPUT, 30, "30.0 dB"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        turn(c.knob, c.value);
        expect_text(c.knob, c.text);
    }
    // Back to the values of construction, which the first checks of this test expect.
    turn(KNOB_INPUT, 0);
    turn(KNOB_THRESHOLD, 0);
    turn(KNOB_RELEASE, 0.01);
}

// Every text a knob can show, in every mode, fits the 72 pixels of its
// row at the window's font: ending at x 70, its ink starts at x 0 or later.
TEST_F(MainwinTest, EveryValueTextFitsItsRow)
{
    int widest = 0;
    for (int k = 0; k < N_KNOBS; k++) {
        const KnobRange &r = knob_ranges[k];
        for (int step = 0; step <= r.step_count; step++) {
            const double v = r.logarithmic ? release_at(step)
                                           : r.lo + (r.hi - r.lo) * step / r.step_count;
            for (int mode = 0; mode < 4; mode++) {
                char text[32];
                ASSERT_TRUE(
                    Mainwin::value_text(k, (float) v, text, sizeof(text), mode & 1, mode & 2));
                XGlyphInfo g;
                XftTextExtentsUtf8(disp->dpy(), value_font, (const FcChar8 *) text,
                                   (int) strlen(text), &g);
                const int ink_left = 70 - g.xOff - g.x;
                EXPECT_GE(ink_left, 0) << "\"" << text << "\"";
                widest = std::max(widest, 70 - ink_left);
            }
        }
    }
    printf("[ texts ] the widest value text takes %d of its 72 pixels\n", widest);
}

TEST_F(MainwinTest, KnobChangesReachTheLimiter)
{
    Tarnex *t = jclient->limiter();
    turn(KNOB_THRESHOLD, -6.0);
    // The factor is log2(10) / 20, so -6 dB becomes 2^0.99658 = 1.99526. Equality needs the same
    // single-precision arithmetic on the value the knob really holds; the next check shows that
    // this is still close to -6.
    EXPECT_EQ(t->limit_scale.load(), exp2f((float) win->knob(KNOB_THRESHOLD)->get_value() * -0.1660964f));
    EXPECT_NEAR(t->limit_scale.load(), 1.99526f, 1e-4);
    turn(KNOB_RELEASE, 1.0);
    // The reciprocal of the release time in frames: 1 s at 48000 Hz gives 1/48000, so jackd has to
    // run at that rate.
    EXPECT_EQ(t->release_coef.load(), 1.0f / (1.0f * 48000.0f));
    // Grab and release change nothing.
    win->on_callback(CB_GRAB, win->knob(KNOB_THRESHOLD), nullptr);
    win->on_callback(CB_RELEASE, win->knob(KNOB_THRESHOLD), nullptr);
    EXPECT_NEAR(t->limit_scale.load(), 1.99526f, 1e-4);
    turn(KNOB_THRESHOLD, 0);
    turn(KNOB_RELEASE, 0.01);
    EXPECT_EQ(t->limit_scale.load(), 1.0f);
}

// Image column c stands at meter column c + 2. Image rows 1 to 7 are the bar at meter rows 61 to
// 67; row 0 colours the history marks.
unsigned long lit(int c, int r) { return XGetPixel(meter_lit_image, c, r); }
unsigned long dim(int c, int r) { return XGetPixel(meter_dim_image, c, r); }

// The newest history row marks the reduction span in the lit picture's
// row 0, from column 107 - p0 to 107 - p1.
TEST_F(MainwinTest, HistoryRowMarksTheReductionSpan)
{
    // Halving the gain moves a mark about 60 columns to the right: 0.5 is at 107 + 60 = 167, 0.25
    // at 107 + 120 = 227. A gain of 1e-6 would lie far outside and is held at column 314.
    struct Case { float gmax, gmin; int first, last; } cases[] = {
        {1.0f, 1.0f, 107, 107},
        {1.0f, 0.5f, 107, 167},
        {0.5f, 0.5f, 167, 167},
        {0.9f, 0.25f, 116, 227},
        {0.5f, 1.0f, 0, -1},  // exchanged range: nothing marked
        {1.0f, 1e-6f, 107, 314},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.gmin);
        // Empties the history, so that row 58 is blank and any mark there would come from this
        // update.
        win->draw_meter_background();
        win->update_meter(c.gmax, c.gmin, 0.0f);
        XImage *im = meter_snapshot();
        for (int x = 107; x <= 314; x++) {
            // Past the right edge of the lit image there is no pixel to copy, so the background is
            // expected there.
            bool marked = x >= c.first && x <= c.last && x - 2 < meter_lit_image->width;
            unsigned long want = marked ? lit(x - 2, 0) : meter_color->pixel;
            ASSERT_EQ(XGetPixel(im, x, 59), want) << "column " << x;
            ASSERT_EQ(XGetPixel(im, x, 58), meter_color->pixel) << "column " << x;
        }
        XDestroyImage(im);
    }
}

// Lit columns 3 .. L + 2 show the lit bar, the rest the unlit one.
void expect_bar(XImage *im, int length)
{
    // Column 2 stays unlit at every length. Length 0 lights nothing and length 310 lights all of
    // columns 3 to 312. A failed ASSERT leaves only this function, not the calling test.
    for (int r = 0; r < 7; r++) {
        ASSERT_EQ(XGetPixel(im, 2, 61 + r), dim(0, 1 + r));
        for (int x = 3; x <= 312; x++) {
            unsigned long want = x <= length + 2 ? lit(x - 2, 1 + r) : dim(x - 2, 1 + r);
            ASSERT_EQ(XGetPixel(im, x, 61 + r), want) << "column " << x << " row " << r;
        }
    }
}

TEST_F(MainwinTest, PeakBarRisesAtOnceToItsTarget)
{
    // A factor of ten is 200 columns: peak 1.0 gives 105 and 10.0 gives 305. Results are held
    // within 0 to 310, so 0.1, which would be at -95, gives 0.
    struct Case { float peak; int length; } cases[] = {
        {1.0f, 105}, {2.0f, 165}, {0.5f, 46}, {10.0f, 305}, {10.6f, 310}, {1000.0f, 310},
        {0.0f, 0}, {0.1f, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.peak);
        // Sets the bar back to 0 between cases; otherwise 0.5 after 2.0 would fall from 165 by
        // three columns instead of showing its own length.
        win->draw_meter_background();
        win->update_meter(1.0f, 1.0f, c.peak);
        EXPECT_EQ(win->meter_bar_length(), c.length);
        XImage *im = meter_snapshot();
        expect_bar(im, c.length);
        XDestroyImage(im);
    }
}

TEST_F(MainwinTest, PeakBarFallsThreeColumnsPerUpdate)
{
    win->draw_meter_background();
    win->update_meter(1.0f, 1.0f, 100.0f);
    ASSERT_EQ(win->meter_bar_length(), 310);
    int updates = 0;
    // The limit on updates ends the loop if the bar ever stops falling.
    while (win->meter_bar_length() > 0 && updates < 200) {
        int before = win->meter_bar_length();
        win->update_meter(1.0f, 1.0f, 0.0f);
        updates++;
        ASSERT_EQ(win->meter_bar_length(), before > 3 ? before - 3 : 0);
    }
    // 310 is 3 * 103 + 1, so 103 updates leave one column and the 104th takes it.
    EXPECT_EQ(updates, 104);
    XImage *im = meter_snapshot();
    expect_bar(im, 0);
    XDestroyImage(im);
    // A bar at 0 jumps to any target at once.
    win->update_meter(1.0f, 1.0f, 2.0f);
    EXPECT_EQ(win->meter_bar_length(), 165);
}

TEST_F(MainwinTest, HistoryScrollsOneRowPerUpdate)
{
    win->draw_meter_background();
    win->update_meter(1.0f, 0.5f, 0.0f);
    // The marked row enters at row 59 and moves up one row per update, so 59 more bring it to row
    // 0. These rows mark only column 107, which leaves column 167 to the first one.
    for (int i = 0; i < 59; i++) win->update_meter(1.0f, 1.0f, 0.0f);
    XImage *im = meter_snapshot();
    EXPECT_EQ(XGetPixel(im, 167, 0), lit(165, 0)) << "the first row has reached the top";
    XDestroyImage(im);
    win->update_meter(1.0f, 1.0f, 0.0f);
    im = meter_snapshot();
    EXPECT_EQ(XGetPixel(im, 167, 0), meter_color->pixel) << "and has now left it";
    EXPECT_EQ(XGetPixel(im, 107, 0), lit(105, 0));
    EXPECT_EQ(XGetPixel(im, 107, 60), meter_color->pixel) << "the blank row stays blank";
    XDestroyImage(im);
}

// Meter inputs as the limiter gives them every 50 ms (2400 frames at 48 kHz)
// for a signal of silence, a steady tone under the threshold, loud bursts
// and a steady tone over it, each long enough to fill the history.
struct MeterInput { float gmax, gmin, peak; };

// Uses a limiter of its own, with no audio server or clock involved, so the sequence is the same
// on every run.
std::vector<MeterInput> limiter_takes()
{
    Tarnex t;
    t.setup(1, 48000.0f, -6.0f, 0.05f);
    struct Phase { int takes; float amp; int burst_every; } phases[] = {
        {70, 0.0f, 0}, {70, 0.3f, 0}, {90, 0.3f, 7}, {70, 1.5f, 0}, {80, 0.0f, 0},
    };
    std::vector<MeterInput> r;
    std::vector<float> buf(2400);
    long frame = 0;
    for (auto &ph : phases)
        for (int i = 0; i < ph.takes; i++) {
            // In the third phase two takes of every seven are bursts at 2.0 and the others stay at
            // 0.3. A burst_every of 0 ends the test before the modulo could divide by zero.
            float amp = ph.burst_every && i % ph.burst_every < 2 ? 2.0f : ph.amp;
            // The frame count runs on through takes and phases, so the sine has no jump in phase
            // and only its amplitude changes.
            for (auto &x : buf) x = amp * (float) sin(0.0575 * (double) frame++);
            float *data[1] = {buf.data()};
            // 2400 is no multiple of 256: nine full chunks are followed by one of 96 frames.
            for (int k = 0; k < 2400; k += 256) {
                float *chunk[1] = {data[0] + k};
                t.run(std::min(256, 2400 - k), chunk);
            }
            MeterInput m;
            // Peak comes first here, but last in MeterInput and update_meter().
            t.take_meter(m.peak, m.gmax, m.gmin);
            r.push_back(m);
        }
    t.teardown();
    return r;
}

// The meter window as the server shows it, one image per update.
std::vector<std::vector<unsigned long>> meter_pictures(Mainwin *w, Display *d,
                                                       const std::vector<MeterInput> &in)
{
    std::vector<std::vector<unsigned long>> r;
    w->draw_meter_background();
    // Removes what earlier updates left on the window, and is done only once, so that a change an
    // update fails to show stays visible as a difference.
    XClearWindow(d, w->meter_win()->win());
    for (auto &m : in) {
        w->update_meter(m.gmax, m.gmin, m.peak);
        XSync(d, False);
        // Unlike a pixmap, a window must be viewable to be read; otherwise XGetImage() fails with
        // BadMatch.
        XImage *im = XGetImage(d, w->meter_win()->win(), 0, 0, 315, 72, AllPlanes, ZPixmap);
        std::vector<unsigned long> px;
        px.reserve(315 * 72);
        // Stored row by row: pixel (x, y) is at index y * 315 + x, which the test below relies on.
        for (int y = 0; y < 72; y++)
            for (int x = 0; x < 315; x++) px.push_back(XGetPixel(im, x, y));
        XDestroyImage(im);
        r.push_back(std::move(px));
    }
    return r;
}

// Updates that would change no pixel are skipped: the picture after every
// update is the one drawing everything gives.
TEST_F(MainwinTest, SkippedUpdatesLeaveThePictureAsDrawingAllWould)
{
    Display *d = disp->dpy();
    std::vector<MeterInput> in = limiter_takes();
    // The run without skipping is the reference. The second run turns skipping on again and so
    // leaves it on for later tests.
    win->skip_unchanged_meter(false);
    auto want = meter_pictures(win, d, in);
    win->skip_unchanged_meter(true);
    auto got = meter_pictures(win, d, in);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < in.size(); i++) {
        size_t diffs = 0;
        for (size_t p = 0; p < want[i].size(); p++) diffs += got[i][p] != want[i][p];
        ASSERT_EQ(diffs, 0u) << "update " << i << " (gmax " << in[i].gmax << ", gmin "
                             << in[i].gmin << ", peak " << in[i].peak << ")";
    }
    // The signal must have moved both parts of the meter.
    auto moves = [&](int x, int y) {
        for (auto &pic : want)
            if (pic[y * 315 + x] != want[0][y * 315 + x]) return true;
        return false;
    };
    // Two pictures that never change would also be equal, so a history pixel and a bar pixel must
    // each differ at some time from the first picture, taken in silence.
    EXPECT_TRUE(moves(130, 59)) << "no reduction was marked";
    EXPECT_TRUE(moves(100, 64)) << "the bar never lit";
}

// Once the history holds the same row everywhere and the bar is still, an
// update sends no request; a change draws again.
TEST_F(MainwinTest, UnchangedPictureSendsNothing)
{
    Display *d = disp->dpy();
    win->draw_meter_background();
    // The history has 60 rows, so 60 equal updates make them all alike.
    for (int i = 0; i < 60; i++) win->update_meter(1.0f, 1.0f, 0.0f);
    XSync(d, False);
    // NextRequest() is the serial number Xlib gives its next request, so it also shows requests
    // still in the buffer. It is read after XSync(), which sends one itself.
    unsigned long before = NextRequest(d);
    win->update_meter(1.0f, 1.0f, 0.0f);
    win->update_meter(1.0f, 1.0f, 0.0f);
    EXPECT_EQ(NextRequest(d), before);
    win->update_meter(1.0f, 0.9f, 0.0f);
    EXPECT_GT(NextRequest(d), before) << "a new row is drawn";
    before = NextRequest(d);
    for (int i = 0; i < 59; i++) win->update_meter(1.0f, 1.0f, 0.0f);
    EXPECT_GT(NextRequest(d), before) << "until it has left the history";
    before = NextRequest(d);
    // After 59 updates the marked row is at the top; this one removes it, so the picture still
    // changes although the input is the same.
    win->update_meter(1.0f, 1.0f, 0.0f);
    EXPECT_GT(NextRequest(d), before) << "the last update pushes it out";
    before = NextRequest(d);
    win->update_meter(1.0f, 1.0f, 0.0f);
    EXPECT_EQ(NextRequest(d), before);
    win->update_meter(1.0f, 1.0f, 1.0f);
    EXPECT_GT(NextRequest(d), before) << "the bar rises";
}

// The scheduler's state of a thread of this process ('S' while it sleeps).
char state_of(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// When the signal comes: before the stop is joined to the window, between
// that and the loop's first step, or while that step waits.
enum When { BEFORE_DELIVER, BEFORE_STEP, WHILE_WAITING };

// SIGINT and SIGTERM reach the main loop as its stop event, at once:
// before the window's first time-out, whenever the signal comes.
TEST_F(MainwinTest, AStopSignalEndsTheFirstStepBeforeTheFirstTimeOut)
{
    const struct Case {
        When when;
        int sig;
    } cases[] = {{BEFORE_DELIVER, SIGTERM}, {BEFORE_STEP, SIGINT}, {WHILE_WAITING, SIGTERM},
                 {WHILE_WAITING, SIGINT}};
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.when) + ", signal " + std::to_string(c.sig));
        // A new window: its first time-out is half a second away.
        std::unique_ptr<Mainwin> fresh(new Mainwin(root, resman, 0, 0, jclient));
        StopSignal stop;
        EXPECT_FALSE(stop.requested());
        if (c.when == BEFORE_DELIVER) kill(getpid(), c.sig);
        stop.deliver(fresh.get(), EVT_QUIT);
        if (c.when == BEFORE_STEP) kill(getpid(), c.sig);
        std::thread signaller;
        if (c.when == WHILE_WAITING) {
            const pid_t main_tid = (pid_t) syscall(SYS_gettid);
            const int sig = c.sig;
            signaller = std::thread([main_tid, sig] {
                // Asleep can only mean in the step's wait: nothing else
                // the step does before it sleeps.
                ASSERT_TRUE(vt::wait_for([&] { return state_of(main_tid) == 'S'; }));
                kill(getpid(), sig);
            });
        }
        const int first = fresh->run_step();
        if (signaller.joinable()) signaller.join();
        EXPECT_EQ(first, (int) EVT_QUIT) << "the step ended on the time-out (-1) first";
        EXPECT_TRUE(stop.requested());
        // A second signal changes nothing: this process goes on.
        kill(getpid(), c.sig == SIGINT ? SIGTERM : SIGINT);
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The main window drawn at a scale, in the test's process on a private
// Xvfb: the scale from ".scale" and from Xft.dpi loaded with xrdb; the
// window, knobs, value texts and meter where the 1x layout times the scale
// puts them; 3 s of history at every scale; and pictures as sharp as at 1,
// not enlarged pixels.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gui/mainwin.h"
#include "gui/resources.h"
#include "gui/scale.h"
#include "tests/hidpi/shots.h"
#include "tests/hidpi/xrm.h"
#include "tests/support/barelink.h"
#include "tests/support/support.h"

namespace {

using namespace shots;

// The knobs start where their texts are widest: "-10.0 dB", "-10.0 dB",
// "A 29.3 ms" (the automatic release on).
JclientSettings widest_texts()
{
    JclientSettings s;
    s.gain_db = -10;
    s.threshold_db = -10;
    s.release_s = 0.0293f;
    s.auto_release = true;
    return s;
}

// The main window at a scale, on a connection of its own.
class Scene
{
public:
    Scene(const std::string &display, double scale) : disp(new X_display(display.c_str()))
    {
        loaded = load_resources(res, disp.get(), DEFAULT_VALUE_FONT, vt::data_dir().c_str(), scale);
        root.reset(new X_rootwin(disp.get()));
        win.reset(new Mainwin(root.get(), &res, new vt::BareLink(widest_texts()), 0, 0, "vomra-tarn", "Vomra-tarn"));
        settle();
    }
    ~Scene()
    {
        win.reset();
        free_resources(res, disp.get());
        root.reset();
    }
    void settle()
    {
        Display *d = disp->dpy();
        XSync(d, False);
        root->handle_event();
        XSync(d, False);
    }
    Display *dpy() const { return disp->dpy(); }
    // The meter as it is drawn, the value texts included.
    Shot meter() const
    {
        return shoot(dpy(), win->meter_pixmap_id(), 0, 0, res.layout.meter.w, res.layout.meter.h);
    }

    std::unique_ptr<X_display> disp;
    Resources res;
    bool loaded = false;
    std::unique_ptr<X_rootwin> root;
    std::unique_ptr<Mainwin> win;
};

class WindowScale : public ::testing::Test
{
protected:
    // Wide enough for the window at 3, all of which XGetImage must see.
    static void SetUpTestSuite()
    {
        catch_x_errors();
        xvfb = new vt::Xvfb("2048x768x24");
    }
    static void TearDownTestSuite() { delete xvfb; }
    void TearDown() override { xvfb->remove_resources(); }

    // The scale the resources give: the command line's lines over what the
    // server holds, read as the program reads them once its display is open.
    static double scale_of(const std::vector<std::string> &lines)
    {
        X_resman resman;
        xrm::init(resman, lines);
        Display *d = XOpenDisplay(xvfb->display().c_str());
        resman.use_server(d);
        XCloseDisplay(d);
        return window_scale(resman);
    }
    static vt::Xvfb *xvfb;
};
vt::Xvfb *WindowScale::xvfb;

// From ".scale" over a server whose density says 3, and from Xft.dpi on
// the server alone, the window is round(640 s) x round(75 s) and its parts
// lie where the 1x layout times s puts them, within a pixel; the texts are
// the 1x texts times s, whole inside their rectangles.
TEST_F(WindowScale, PartsLieWhereTheLayoutTimesTheScalePutsThem)
{
    struct Case {
        const char *server;
        const char *xrm;
        double scale;
    } cases[] = {
        {"", "", 1},
        {"Xft.dpi: 288\n", "vomra-tarn.scale: 1.25", 1.25},
        {"Xft.dpi: 288\n", "vomra-tarn.scale: 1.5", 1.5},
        {"Xft.dpi: 288\n", "vomra-tarn.scale: 2", 2},
        {"Xft.dpi: 96\n", "vomra-tarn.scale: 3", 3},
        {"Xft.dpi: 120\n", "", 1.25},
        {"Xft.dpi: 144\n", "", 1.5},
        {"Xft.dpi: 192\n", "", 2},
        {"Xft.dpi: 288\n", "", 3},
    };
    std::vector<Ink> ink1;
    for (auto &c : cases) {
        const double s = c.scale;
        SCOPED_TRACE(std::string(c.server) + c.xrm);
        ASSERT_TRUE(xvfb->remove_resources());
        if (*c.server) {
            ASSERT_TRUE(xvfb->merge_resources(c.server));
        }
        std::vector<std::string> lines;
        if (*c.xrm) lines.push_back(c.xrm);
        ASSERT_EQ(scale_of(lines), s);

        Scene scene(xvfb->display(), s);
        ASSERT_TRUE(scene.loaded);
        Display *d = scene.dpy();
        Rect w = geometry(d, scene.win->win());
        EXPECT_EQ(w.w, (int) lround(640 * s));
        EXPECT_EQ(w.h, (int) lround(75 * s));
        for (int k = 0; k < 3; k++) {
            Rect r = geometry(d, scene.win->knob(k)->win());
            EXPECT_NEAR(r.x + r.w / 2.0, (61.5 + 75 * k) * s, 1.0) << "knob " << k;
            EXPECT_NEAR(r.y + r.h / 2.0, 28.5 * s, 1.0) << "knob " << k;
        }
        Rect m = geometry(d, scene.win->meter_win()->win());
        EXPECT_NEAR(m.x, 275 * s, 1.0);
        EXPECT_NEAR(m.y, 1 * s, 1.0);
        EXPECT_NEAR(m.x + m.w, 590 * s, 1.0);
        EXPECT_NEAR(m.y + m.h, 73 * s, 1.0);

        // The texts ("-10.0 dB", "-10.0 dB", "29.3 ms"): none clipped, each
        // the 1x text times s. Glyphs are fitted to the pixel grid at each
        // size, the 1x ones too: an edge may stray by a 1x pixel times s,
        // one of its own and 5 % of the text's size (measured: up to 4
        // pixels of 157 at 3).
        const WindowLayout &l = scene.res.layout;
        const Shot meter = scene.meter();
        std::vector<Ink> ink = text_ink(meter, l, scene.res.meter_color->pixel & 0xffffff);
        EXPECT_TRUE(texts_whole(ink, l));
        if (s == 1) ink1 = ink;
        ASSERT_EQ(ink1.size(), 3u);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE("text " + std::to_string(k));
            const Ink &i = ink[k], &one = ink1[k];
            ASSERT_GE(i.right, 0) << "no text";
            const double slack = 1.0 + s + 0.05 * s * (one.right - one.left + 1);
            EXPECT_NEAR(i.right + 1, (one.right + 1) * s, slack);
            EXPECT_NEAR(i.left, one.left * s, slack);
            const double tall = one.bottom - one.top + 1;
            EXPECT_NEAR(i.bottom + 1, (one.bottom + 1) * s, 1.0 + s + 0.05 * s * tall);
            EXPECT_NEAR(i.bottom - i.top + 1, tall * s, 1.0 + s + 0.05 * s * tall);
        }

        // The meter, no reduction and no peak: the 0 dB mark at 1x column
        // 107 and the unlit bar in rows 61 to 67, times s.
        scene.win->update_meter(1.0f, 1.0f, 0.0f);
        const Shot after = scene.meter();
        const unsigned long bg = scene.res.meter_color->pixel & 0xffffff;
        int mark0 = after.w, mark1 = -1;
        for (int x = l.column(107); x < after.w; x++)
            if (after.at(x, l.history_h - 1) != bg) mark0 = std::min(mark0, x), mark1 = x;
        EXPECT_NEAR(mark0, 107 * s, 1.0);
        EXPECT_NEAR(mark1 + 1, 108 * s, 1.0);
        int bar0 = after.h, bar1 = -1;
        for (int y = l.history_h; y < after.h; y++)
            if (after.at((int) (150 * s), y) != bg) bar0 = std::min(bar0, y), bar1 = y;
        EXPECT_NEAR(bar0, 61 * s, 1.0);
        EXPECT_NEAR(bar1 + 1, 68 * s, 1.0);
    }
}

// 60 updates are 3 s, and at every scale a mark leaves the top of the
// history after 60 more, give or take one.
TEST_F(WindowScale, TheHistoryHoldsThreeSeconds)
{
    for (double s : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(s);
        Scene scene(xvfb->display(), s);
        ASSERT_TRUE(scene.loaded);
        const WindowLayout &l = scene.res.layout;
        const unsigned long bg = scene.res.meter_color->pixel & 0xffffff;
        // 6 dB of reduction marks 1x columns 107 to 167.
        auto marked = [&] {
            const Shot m = scene.meter();
            for (int y = 0; y < l.history_h; y++)
                if (m.at((int) (140 * s), y) != bg) return true;
            return false;
        };
        scene.win->update_meter(1.0f, 0.5f, 0.0f);
        EXPECT_TRUE(marked());
        for (int i = 0; i < 58; i++) scene.win->update_meter(1.0f, 1.0f, 0.0f);
        EXPECT_TRUE(marked()) << "after 59 updates";
        for (int i = 0; i < 3; i++) scene.win->update_meter(1.0f, 1.0f, 0.0f);
        EXPECT_FALSE(marked()) << "after 62 updates";
    }
}

// Sharpness of the panel and the logo, in two numbers:
// - the mean step across edges, sum(d^2) / sum(|d|) over neighbouring
//   pixels: an edge of height H over n pixels gives H / n, so a picture
//   blurred when enlarged falls by the factor it was enlarged by;
// - for a whole scale n, the share of edge blocks (n x n, aligned) that are
//   not of one colour inside: an enlarged picture, each pixel an n x n
//   block, has none.
struct Sharpness
{
    double step = 0;
    double split_blocks = -1;
};

Sharpness sharpness(const Shot &p, int n)
{
    Sharpness r;
    double sq = 0, abs_sum = 0;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const double v = p.luma(x, y);
            for (double d : {x + 1 < p.w ? p.luma(x + 1, y) - v : 0.0,
                             y + 1 < p.h ? p.luma(x, y + 1) - v : 0.0})
                if (fabs(d) >= 4) sq += d * d, abs_sum += fabs(d);
        }
    r.step = abs_sum > 0 ? sq / abs_sum : 0;
    if (n < 2) return r;
    auto range = [&](int bx, int by, int w, int h) {
        double lo = 1e9, hi = -1e9;
        for (int y = by; y < std::min(p.h, by + h); y++)
            for (int x = bx; x < std::min(p.w, bx + w); x++)
                lo = std::min(lo, p.luma(x, y)), hi = std::max(hi, p.luma(x, y));
        return hi - lo;
    };
    int edges = 0, split = 0;
    for (int by = 0; by + n <= p.h; by += n)
        for (int bx = 0; bx + n <= p.w; bx += n) {
            if (range(bx - 1 < 0 ? 0 : bx - 1, by - 1 < 0 ? 0 : by - 1, n + 2, n + 2) < 24) continue;
            edges++;
            if (range(bx, by, n, n) >= 24) split++;
        }
    r.split_blocks = edges ? (double) split / edges : 0;
    return r;
}

// The 1x picture enlarged n times, each pixel a block, or smoothly
// (bilinear): what the window must not look like.
Shot enlarged(const Shot &p, double n, bool smooth)
{
    Shot e;
    e.w = (int) lround(p.w * n);
    e.h = (int) lround(p.h * n);
    for (int y = 0; y < e.h; y++)
        for (int x = 0; x < e.w; x++) {
            if (!smooth) {
                e.px.push_back(p.at(std::min(p.w - 1, (int) (x / n)), std::min(p.h - 1, (int) (y / n))));
                continue;
            }
            double u = std::max(0.0, (x + 0.5) / n - 0.5), v = std::max(0.0, (y + 0.5) / n - 0.5);
            int x0 = std::min(p.w - 1, (int) u), y0 = std::min(p.h - 1, (int) v);
            int x1 = std::min(p.w - 1, x0 + 1), y1 = std::min(p.h - 1, y0 + 1);
            double fx = u - x0, fy = v - y0;
            unsigned long out = 0;
            for (int c = 16; c >= 0; c -= 8) {
                auto ch = [&](int xx, int yy) { return (double) ((p.at(xx, yy) >> c) & 255); };
                double val = (1 - fy) * ((1 - fx) * ch(x0, y0) + fx * ch(x1, y0)) +
                             fy * ((1 - fx) * ch(x0, y1) + fx * ch(x1, y1));
                out |= (unsigned long) lround(val) << c;
            }
            e.px.push_back(out);
        }
    return e;
}

// The knob panel and the logo side by side, as the window shows them.
Shot pictures(const Scene &scene)
{
    const WindowLayout &l = scene.res.layout;
    Shot panel = shoot(scene.dpy(), scene.win->win(), l.panel.x, 0, l.panel.w, l.panel.h);
    Shot logo = shoot(scene.dpy(), scene.win->win(), l.logo.x, 0, l.logo.w, l.logo.h);
    Shot both;
    both.w = panel.w + logo.w;
    both.h = panel.h;
    for (int y = 0; y < both.h; y++)
        for (int x = 0; x < both.w; x++)
            both.px.push_back(x < panel.w ? panel.at(x, y)
                                          : y < logo.h ? logo.at(x - panel.w, y) : 0x404040);
    return both;
}

TEST_F(WindowScale, PicturesAreAsSharpAsAtOneAndNotEnlargedPixels)
{
    Shot one;
    {
        Scene scene(xvfb->display(), 1.0);
        ASSERT_TRUE(scene.loaded);
        one = pictures(scene);
    }
    const double step1 = sharpness(one, 1).step;
    for (double s : {1.5, 2.0, 3.0}) {
        SCOPED_TRACE(s);
        Scene scene(xvfb->display(), s);
        ASSERT_TRUE(scene.loaded);
        const int n = s == floor(s) ? (int) s : 0;
        Sharpness got = sharpness(pictures(scene), n);
        Sharpness blocks = sharpness(enlarged(one, s, false), n);
        Sharpness blurred = sharpness(enlarged(one, s, true), n);
        RecordProperty("step_" + std::to_string(s), std::to_string(got.step / step1));
        RecordProperty("split_" + std::to_string(s), std::to_string(got.split_blocks));
        // Measured: the step 0.70 of 1x's at 1.5 (edges at fractions of
        // a pixel take two pixels more often than the 1x pictures, drawn
        // on whole pixels, and their unsmoothed figures do), 0.92 at 2,
        // 0.85 at 3; blurred, 0.47, 0.36 and 0.31. Split blocks 0.20 at 2
        // and 0.23 at 3; enlarged pixels have none.
        EXPECT_GT(got.step, 0.6 * step1);
        EXPECT_LT(blurred.step, 0.6 * step1) << "the measure misses a blurred picture";
        if (n) {
            EXPECT_GT(got.split_blocks, 0.1);
            EXPECT_LT(blocks.split_blocks, 0.1) << "the measure misses enlarged pixels";
        }
    }
}

}  // namespace

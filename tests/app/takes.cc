// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// GoogleTest (through the support) before Xlib, whose macros break it.
#include "tests/app/takes.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "engine/tarnex.h"
#include "tests/faults/faults.h"

namespace takes {

// Works out what the program under test should put out and measures what it did. expected() runs
// the input through a limiter of its own, play_through() records the program's answer over JACK,
// and the two difference functions align such a pair on their onsets before comparing samples.
// drag() and shown() deal with the window instead: one turns a knob with synthetic pointer input,
// the other reads back the pixels that show the settings.
float release_at(int step)
{
    // Step 0 gives 0.001, step 45 about 0.0316 and step 90 gives 1. The product with step is taken
    // in double, so dividing by 90 drops no fraction.
    double lo = log((double) 0.001f);
    return (float) exp(lo + (0.0 - lo) * step / 90);
}

std::vector<float> expected(const Settings &s, const std::vector<float> &in, size_t frames)
{
    std::vector<float> out(frames, 0.0f);
    // The factor is log2(10) / 20, so this is 10^(dB / 20): 0 dB gives 1, 6 dB about 1.995.
    const float g = exp2f(s.gain_db * 0.1660964f);
    for (size_t i = 0; i < frames && i < in.size(); i++) out[i] = in[i] * g;
    Tarnex t;
    t.setup(1, (float) RATE, s.threshold_db, s.release_s, s.true_peak);
    t.set_auto_release(s.auto_release);
    for (size_t i = 0; i < frames; i += 256) {
        float *p = out.data() + i;
        // Works in place on one channel; 1000 frames go through as 256, 256, 256 and 232.
        t.run((int) std::min<size_t>(256, frames - i), &p);
    }
    return out;
}

long first_difference(const std::vector<float> &got, const std::vector<float> &want)
{
    size_t lag = ft::onset(got), lead = ft::onset(want);
    // The order test comes first because the unsigned difference would wrap, and an output 256
    // frames early would pass as aligned.
    if (lag < lead || (lag - lead) % 256 != 0) return (long) std::min(lag, lead);
    lag -= lead;
    // The index counts in want. A recording that ends too soon differs at its end; surplus frames
    // are ignored.
    for (size_t i = 0; i < want.size(); i++)
        if (i + lag >= got.size() || got[i + lag] != want[i]) return (long) i;
    return -1;
}

float largest_difference(const std::vector<float> &got, const std::vector<float> &want)
{
    size_t lag = ft::onset(got), lead = ft::onset(want);
    if (lag < lead || (lag - lead) % 256 != 0) return INFINITY;
    lag -= lead;
    float d = 0;
    for (size_t i = 0; i + lag < got.size() && i < want.size(); i++)
        d = std::max(d, fabsf(got[i + lag] - want[i]));
    return d;
}

float peak(const std::vector<float> &v)
{
    float p = 0;
    for (float x : v) p = std::max(p, fabsf(x));
    return p;
}

std::vector<float> probe()
{
    return ft::concat({ft::sine(1.0f, 997, 1024, RATE), ft::sine(0.2f, 997, 3072, RATE)});
}

static const int KNOB_X[3] = {50, 125, 200};

void drag(Display *d, Window w, int k, int dx)
{
    // Presses before the window is on the screen would miss the knobs.
    EXPECT_TRUE(vt::wait_for([&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
    }));
    int wx = 0, wy = 0;
    Window child;
    // XTest moves the pointer in root window coordinates, hence the translation.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    int x = wx + KNOB_X[k] + 11, y = wy + 17 + 11;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    for (int i = 1; i <= abs(dx); i++)
        XTestFakeMotionEvent(d, DefaultScreen(d), x + (dx < 0 ? -i : i), y, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XTestFakeMotionEvent(d, DefaultScreen(d), 1000, 760, 0);
    // Waits until the X server has processed the events, not until the program has reacted to
    // them.
    XSync(d, False);
}

std::vector<unsigned long> shown(Display *d, Window w)
{
    std::vector<unsigned long> px;
    XWindowAttributes wa;
    // XGetImage on an unmapped window is an X error, which by default ends the process.
    if (!XGetWindowAttributes(d, w, &wa) || wa.map_state != IsViewable) return px;
    XImage *img = XGetImage(d, w, 0, 0, 640, 75, AllPlanes, ZPixmap);
    if (!img) return px;
    auto add = [&](int x0, int y0, int width, int height) {
        for (int y = y0; y < y0 + height; y++)
            for (int x = x0; x < x0 + width; x++) px.push_back(XGetPixel(img, x, y));
    };
    // The fixed order lets two results be compared element by element: 72 * 56 + 3 * 23 * 23 =
    // 5619 pixels.
    add(275, 1, 72, 56);
    for (int kx : KNOB_X) add(kx, 17, 23, 23);
    XDestroyImage(img);
    return px;
}

std::vector<float> play_through(const std::string &server, const std::string &client,
                                const std::vector<float> &in, size_t frames)
{
    vt::JackPeer peer(server, 1, "vtplay");
    EXPECT_TRUE(peer.connect_to(client));
    // Both takes in one spell of freewheeling: sample-exact, and the
    // server switches modes only twice.
    EXPECT_TRUE(peer.freewheel(true));
    EXPECT_TRUE(peer.start({ft::silence(9600)}, 9600) && peer.wait_done(60000));
    EXPECT_TRUE(peer.start({in}, frames + 256) && peer.wait_done(60000));
    EXPECT_TRUE(peer.freewheel(false));
    return peer.recorded(0);
}

}  // namespace takes

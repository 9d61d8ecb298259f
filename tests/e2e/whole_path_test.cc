// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A user's whole path: the program runs on a JACK server and an X server,
// the knobs are turned with real pointer input, and what comes out of the
// program's ports is measured.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const double PI = 3.14159265358979323846;

std::vector<float> sine(float amplitude, double hz, size_t frames, unsigned rate)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = amplitude * (float) sin(2 * PI * hz * i / rate);
    return v;
}

float peak(const std::vector<float> &v, size_t from, size_t to)
{
    float p = 0;
    for (size_t i = from; i < to && i < v.size(); i++) p = std::max(p, fabsf(v[i]));
    return p;
}

const int THRESHOLD_KNOB_X = 125, INPUT_KNOB_X = 50, RELEASE_KNOB_X = 200, KNOB_Y = 17;

class WholePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = "whole" + vt::unique_tag();
        prog.reset(new vt::Proc({vt::program_path(), "-name", name, "-s", jackd.name()},
                                {"DISPLAY=" + xvfb.display()}));
        w = vt::await_window(xvfb.conn(), name);
        ASSERT_NE(w, (Window) None) << prog->err();
        Window child;
        XTranslateCoordinates(xvfb.conn(), w, DefaultRootWindow(xvfb.conn()), 0, 0, &wx, &wy,
                              &child);
        peer.reset(new vt::JackPeer(jackd.name(), 1));
        ASSERT_TRUE(peer->connect_to(name));
    }
    void TearDown() override
    {
        peer.reset();
        if (prog) {
            EXPECT_TRUE(prog->wait_catches(SIGINT)) << prog->err();
            prog->signal(SIGINT);
            EXPECT_EQ(prog->wait(), 0) << prog->err();
        }
    }
    Display *d() { return xvfb.conn(); }
    void move_to(int x, int y)
    {
        XTestFakeMotionEvent(d(), DefaultScreen(d()), wx + x, wy + y, 0);
        XFlush(d());
    }
    // Drags the knob whose window is at (kx, ky) of the main window by dx
    // pixels, one pixel at a time, as a hand would.
    void drag(int kx, int ky, int dx)
    {
        int x = kx + 11, y = ky + 11;
        move_to(x, y);
        XTestFakeButtonEvent(d(), 1, True, 0);
        for (int i = 1; i <= abs(dx); i++) move_to(x + (dx < 0 ? -i : i), y);
        XTestFakeButtonEvent(d(), 1, False, 0);
        XSync(d(), False);
    }
    // Up for clicks > 0, down for clicks < 0.
    void wheel(int kx, int ky, int clicks)
    {
        move_to(kx + 11, ky + 11);
        for (int i = 0; i < abs(clicks); i++) {
            XTestFakeButtonEvent(d(), clicks > 0 ? 4 : 5, True, 0);
            XTestFakeButtonEvent(d(), clicks > 0 ? 4 : 5, False, 0);
        }
        XSync(d(), False);
    }
    // The pixels of the release knob's value text (the third row of the
    // meter window at (275, 1)), or nothing while the window is not viewable.
    std::vector<unsigned long> release_text()
    {
        std::vector<unsigned long> px;
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d(), w, &wa) || wa.map_state != IsViewable) return px;
        XImage *img = XGetImage(d(), w, 275, 1 + 36, 72, 18, AllPlanes, ZPixmap);
        if (!img) return px;
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 72; x++) px.push_back(XGetPixel(img, x, y));
        XDestroyImage(img);
        return px;
    }
    // Plays a sine for a second and returns the peak of the last half of
    // what came back, after the gain has settled.
    float settled_peak(float amplitude)
    {
        const unsigned rate = 48000;
        EXPECT_TRUE(peer->start({sine(amplitude, 997, rate, rate)}, rate));
        EXPECT_TRUE(peer->wait_done());
        return peak(peer->recorded(0), rate / 2, rate * 9 / 10);
    }
    // Knob changes travel through the X server and the program's main
    // loop, which takes X events in order: once a click of the release knob
    // sent after them shows in its value text, they have been handled (a
    // knob's text is drawn when its value is set). A click back puts the
    // release where it was before audio depends on the knobs.
    void let_it_settle()
    {
        std::vector<unsigned long> before;
        ASSERT_TRUE(vt::wait_for([&] { return !(before = release_text()).empty(); }));
        wheel(RELEASE_KNOB_X, KNOB_Y, 1);
        EXPECT_TRUE(vt::wait_for([&] {
            std::vector<unsigned long> now = release_text();
            return !now.empty() && now != before;
        })) << "the release text did not change";
        wheel(RELEASE_KNOB_X, KNOB_Y, -1);
        EXPECT_TRUE(vt::wait_for([&] { return release_text() == before; }))
            << "the release text did not come back";
    }

    vt::Xvfb xvfb;
    vt::Jackd jackd;
    std::string name;
    std::unique_ptr<vt::Proc> prog;
    std::unique_ptr<vt::JackPeer> peer;
    Window w = None;
    int wx = 0, wy = 0;
};

TEST_F(WholePath, TurningTheKnobsLimitsAndRaisesTheSignal)
{
    // Untouched, a full-scale sine passes at full scale.
    EXPECT_NEAR(settled_peak(1.0f), 1.0f, 0.002f);

    // 60 pixels left: from 0 dB down 60 steps of 0.1 dB.
    drag(THRESHOLD_KNOB_X, KNOB_Y, -60);
    let_it_settle();
    const float limit = powf(10.0f, -6.0f / 20.0f);
    float p = settled_peak(1.0f);
    EXPECT_NEAR(p, limit, limit * 0.005f) << "not limited to -6 dB";

    // Below the threshold the signal passes unchanged...
    EXPECT_NEAR(settled_peak(0.1f), 0.1f, 0.0005f);
    // ...until six wheel clicks raise the input by 6 dB.
    wheel(INPUT_KNOB_X, KNOB_Y, 6);
    let_it_settle();
    EXPECT_NEAR(settled_peak(0.1f), 0.1f * powf(10.0f, 6.0f / 20.0f), 0.001f);
    // A full-scale input, now 6 dB hotter, still leaves at the threshold.
    p = settled_peak(1.0f);
    EXPECT_LE(p, limit * 1.005f);
    EXPECT_GE(p, limit * 0.99f);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program busy on every thread at once: full-scale audio through it on
// the JACK process thread, all three knobs dragged and wheeled with real
// pointer input on the main thread, and the meter taking the limiter's
// statistics every 50 ms, for a few seconds. In the ThreadSanitizer build
// this is the test that shows what the threads share and how.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <math.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const double PI = 3.14159265358979323846;
const unsigned RATE = 48000;
const int SECONDS = 4;
const int CHANNELS = 2;
// The knobs' windows in the main window; a press lands on the pivot.
const int KNOB_X[3] = {50, 125, 200};
const int KNOB_Y = 17;
const int PIVOT = 11;
// One pointer event every 2 ms, as fast as a quick hand on a fast mouse;
// unpaced, XTest floods the program with more than it can draw.
const long EVENT_GAP_NS = 2000000;

void pace()
{
    struct timespec ts = {0, EVENT_GAP_NS};
    nanosleep(&ts, nullptr);
}

std::vector<float> sine(double hz, size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = (float) sin(2 * PI * hz * i / RATE);
    return v;
}

// What a sanitizer writes when it finds something, in the program's stderr.
bool has_sanitizer_report(const std::string &err)
{
    for (const char *mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

class BusyProgram : public ::testing::Test
{
protected:
    Display *d() { return xvfb.conn(); }
    void move_to(int x, int y)
    {
        XTestFakeMotionEvent(d(), DefaultScreen(d()), wx + x, wy + y, 0);
        XFlush(d());
        pace();
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(d(), b, down, 0);
        XFlush(d());
        pace();
    }
    // Presses on knob k's pivot and moves dx right, then dy down, one
    // pixel at a time, and lets go.
    void drag(int k, int dx, int dy)
    {
        int x = KNOB_X[k] + PIVOT, y = KNOB_Y + PIVOT;
        move_to(x, y);
        button(1, true);
        for (int i = 1; i <= abs(dx); i++) move_to(x + (dx < 0 ? -i : i), y);
        for (int i = 1; i <= abs(dy); i++) move_to(x + dx, y + (dy < 0 ? -i : i));
        button(1, false);
    }
    // Button 4 turns up, button 5 down.
    void wheel(int k, int clicks)
    {
        move_to(KNOB_X[k] + PIVOT, KNOB_Y + PIVOT);
        for (int i = 0; i < abs(clicks); i++) {
            button(clicks > 0 ? 4 : 5, true);
            button(clicks > 0 ? 4 : 5, false);
        }
    }

    vt::Xvfb xvfb;
    vt::Jackd jackd;
    int wx = 0, wy = 0;
};

TEST_F(BusyProgram, KnobsTurnWhileFullScaleAudioPlaysAndTheMeterRuns)
{
    std::string name = "busy" + vt::unique_tag();
    vt::Proc prog({vt::program_path(), "-k", std::to_string(CHANNELS), "-name", name, "-s",
                   jackd.name()},
                  {"DISPLAY=" + xvfb.display()});
    Window w = vt::await_window(d(), name);
    ASSERT_NE(w, (Window) None) << prog.err();
    Window child;
    XTranslateCoordinates(d(), w, DefaultRootWindow(d()), 0, 0, &wx, &wy, &child);

    vt::JackPeer peer(jackd.name(), CHANNELS);
    ASSERT_TRUE(peer.connect_to(name));
    const size_t frames = (size_t) SECONDS * RATE;
    ASSERT_TRUE(peer.start({sine(997, frames), sine(251, frames)}, frames));

    // Every knob goes both ways, by dragging and by the wheel, again and
    // again until the take is over; the input gain swings between 0 and
    // +30 dB, so the limiter works hard all along.
    for (int round = 0; !peer.wait_done(0); round++) {
        int sign = round % 2 ? -1 : 1;
        drag(0, sign * 150, 0);
        drag(1, 0, sign * 30);
        drag(2, sign * 40, 0);
        wheel(0, 8 * sign);
        wheel(1, -5 * sign);
        wheel(2, 6 * sign);
    }
    ASSERT_TRUE(peer.wait_done());

    // Whatever the knobs did, what came out is finite, not silence, and
    // never above full scale (the highest threshold), also in a period that
    // the program did not finish in time.
    for (int c = 0; c < CHANNELS; c++) {
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        const std::vector<float> &out = peer.recorded(c);
        ASSERT_EQ(out.size(), frames);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
        float peak = 0;
        for (float x : out) peak = std::max(peak, fabsf(x));
        EXPECT_GT(peak, 0.2f);
        EXPECT_LE(peak, 1.005f) << "JACK server:\n" << jackd.log();
    }

    EXPECT_TRUE(prog.wait_catches(SIGINT)) << prog.err();
    prog.signal(SIGINT);
    EXPECT_EQ(prog.wait(), 0) << prog.err();
    EXPECT_FALSE(has_sanitizer_report(prog.err())) << prog.err();
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What a knob looks like on the server: its face rectangle and the pointer.

#include "tests/knobs/knob_scene.h"

#include <math.h>
#include <stdlib.h>

namespace kt {
namespace {

// Takes a 0xRRGGBB pixel; c is 0 for red, 1 for green and 2 for blue. For 0x123456 and c 1 the
// shift is 8 and the result 0x34.
int channel(unsigned long p, int c)
{
    return (int) (p >> (16 - 8 * c)) & 0xff;
}

// Projects the point on the line and limits t to 0..1, so beyond an end the distance is to that
// end. For (3, 12) and a segment from (0, 0) to (0, 10), t is 1.2, cut to 1, and the result is
// about 3.6. The ends must differ, or the division is by zero.
double segment_distance(double px, double py, double ax, double ay, double bx, double by)
{
    double vx = bx - ax, vy = by - ay;
    double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return hypot(px - ax - t * vx, py - ay - t * vy);
}

class KnobDrawingTest : public KnobTest
{
protected:
    // Away from the pointer every pixel is the face picture's, taken from
    // the style's rectangle; along the pointer, pixels have gone at least
    // 40 % of the way to black or white.
    void expect_picture(X_window *k, const KnobStyle &st, int image, double degrees, bool light)
    {
        // 0 degrees points up and angles grow clockwise. y grows downwards on the screen, hence
        // the minus before the cosine.
        double a = degrees * M_PI / 180;
        double ax = st.pivot_x, ay = st.pivot_y;
        double bx = ax + st.pointer_length * sin(a), by = ay - st.pointer_length * cos(a);
        XImage *im = pixels(k);
        ASSERT_EQ(im->width, st.width);
        ASSERT_EQ(im->height, st.height);
        int wrong = 0;
        for (int y = 0; y < st.height; y++) {
            for (int x = 0; x < st.width; x++) {
                // Measured from the pixel's centre. Pixels this close may mix pointer and face, so
                // they are left to the check along the pointer below.
                if (segment_distance(x + 0.5, y + 0.5, ax, ay, bx, by) <= 2.0) continue;
                unsigned long want = face_pixel(image, st.x + x, st.y + y);
                // Reports the first three wrong pixels only, but goes on counting the rest.
                if (XGetPixel(im, x, y) != want && wrong++ < 3) {
                    ADD_FAILURE() << "face pixel " << x << ", " << y << ": " << std::hex
                                  << XGetPixel(im, x, y) << " instead of " << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        int target = light ? 255 : 0;
        // Stays clear of both the pivot and the tip, which lies 11 pixels out in the main style.
        for (int r = 3; r <= 9; r++) {
            int x = (int) floor(ax + r * sin(a)), y = (int) floor(ay - r * cos(a));
            unsigned long got = XGetPixel(im, x, y), face = face_pixel(image, st.x + x, st.y + y);
            for (int c = 0; c < 3; c++) {
                // A face channel of 200 under a dark pointer may be at most 120; the light pointer
                // is measured by its distance from 255.
                EXPECT_LE(abs(channel(got, c) - target), 0.6 * abs(channel(face, c) - target))
                    << "pointer pixel " << x << ", " << y << " channel " << c << ": " << std::hex
                    << got << " over " << face;
            }
        }
        XDestroyImage(im);
    }
};

TEST_F(KnobDrawingTest, PointerRunsFromThePivotAtTheKnobAngleOverItsFace)
{
    KnobStyle light = main_style();
    light.light_pointer[0] = 1;
    struct Row { const char *name; KnobArgs args; bool light; double angle; };
    const Row rows[] = {
        {"input gain at 0 dB", input_knob, false, -67.5},
        {"threshold at 0 dB", threshold_knob, false, 135},
        {"release at 10 ms", release_knob, false, -45},
        {"unpositioned", {false, 0, 1, 0, -1, 1}, false, 0},
        {"light, five sixths", {false, 0, 6, 5, 6, 1}, true, 90},
        {"light, low end", {false, 0, 6, 0, 6, 1}, true, -135},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = any(r.args, r.light ? &light : &style);
        // Only the geometry is read from the style argument, so style serves the light rows too;
        // the pointer's colour goes in separately.
        expect_picture(k->knob(), style, 0, r.angle, r.light);
    }
}

TEST_F(KnobDrawingTest, TurningRedrawsThePointerAtTheNewAngle)
{
    auto k = lin(input_knob);
    move(k.get(), 11, 11);
    click(5);
    click(5);
    // Checked before the picture, so a turn that went wrong isn't mistaken for a drawing error. At
    // 1.35 degrees a step from -135, step 40 lies at -81.
    ASSERT_EQ(k->cur_step(), 40);
    expect_picture(k.get(), style, 0, -81, false);
}

TEST_F(KnobDrawingTest, SelectStateSwitchesFaceAndPointerOnlyOnAChange)
{
    KnobStyle two = main_style();
    two.images[1] = face[1];
    two.light_pointer[1] = 1;
    auto k = lin(threshold_knob, &two);
    struct Row { int state; bool redraws; };
    // The order matters, because the state carries over from row to row: the first and third rows
    // select the state already in force.
    const Row rows[] = {{0, false}, {1, true}, {1, false}, {0, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state);
        mark(k.get());
        k->select_state(r.state);
        EXPECT_EQ(k->cur_state(), r.state);
        if (r.redraws) {
            expect_picture(k.get(), two, r.state, 135, r.state == 1);
        } else {
            // Nothing may be drawn after mark(), so all 529 pixels still have to count as marked.
            EXPECT_EQ(marked(k.get()), 23 * 23);
        }
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kt

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/layout.h"

#include <math.h>

int Scaler::at(double v) const
{
    return (int) lround(v * _s);
}

Box Scaler::box(int x, int y, int w, int h) const
{
    return {at(x), at(y), at(x + w) - at(x), at(y + h) - at(y)};
}

namespace {

// The 1x layout.
const int PANEL_X = 20, PANEL_W = 233, PANEL_H = 75;
const int KNOB_X0 = 50, KNOB_DX = 75, KNOB_Y = 17, KNOB_SIZE = 23;
const double FACE_PIVOT = 11.5, POINTER_LENGTH = 11.0;
const int METER_X = 275, METER_Y = 1;
const int TEXT_TOP[3] = {0, 18, 36};

}  // namespace

int WindowLayout::column(int c) const
{
    Scaler s(scale);
    return s.at(METER_X + c) - s.at(METER_X);
}

int WindowLayout::history_rows(long long n) const
{
    return (int) (llround((n + 1) * scale) - llround(n * scale));
}

WindowLayout window_layout(double scale)
{
    Scaler s(scale);
    WindowLayout l;
    l.scale = scale;
    l.width = s.at(640);
    l.height = s.at(75);
    l.panel = s.box(PANEL_X, 0, PANEL_W, PANEL_H);
    l.logo = s.box(605, 0, 35, 35);
    // The pointers pivot where the panel picture, as large as its box,
    // has the middle of each knob's face.
    const double across = (double) l.panel.w / PANEL_W, down = (double) l.panel.h / PANEL_H;
    for (int k = 0; k < 3; k++) {
        const int x = KNOB_X0 + KNOB_DX * k;
        l.knob[k] = s.box(x, KNOB_Y, KNOB_SIZE, KNOB_SIZE);
        l.pivot_x[k] = l.panel.x + (x - PANEL_X + FACE_PIVOT) * across - l.knob[k].x;
    }
    l.pivot_y = (KNOB_Y + FACE_PIVOT) * down - l.knob[0].y;
    l.pointer_length = POINTER_LENGTH * scale;
    l.meter = s.box(METER_X, METER_Y, 315, 72);

    // Inside the meter window its edges are the main window's, so that
    // everything in it lies where the 1x layout times the scale puts it.
    auto row = [&](int r) { return s.at(METER_Y + r) - s.at(METER_Y); };
    for (int k = 0; k < 3; k++) {
        l.text[k] = {0, row(TEXT_TOP[k]), l.column(72), row(TEXT_TOP[k] + 20) - row(TEXT_TOP[k])};
        l.baseline[k] = row(TEXT_TOP[k] + 16);
    }
    l.text_right = l.column(70);
    l.history_x = l.column(107);
    l.history_w = l.column(315) - l.history_x;
    l.history_h = row(60);
    l.bar_y = row(61);
    l.bar_h = row(68) - l.bar_y;
    l.picture_x = l.column(2);
    return l;
}

PictureSizes picture_sizes(const WindowLayout &l)
{
    return {l.panel.w, l.panel.h, l.logo.w, l.logo.h,
            l.column(313) - l.picture_x, 1 + l.bar_h};
}

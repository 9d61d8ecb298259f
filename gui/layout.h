// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Where the main window's parts lie at a scale: every edge of the 640 x 75
// layout times the scale, rounded to a pixel, so that parts that touch at
// scale 1 touch at every scale. At scale 1 it is that layout exactly.

#ifndef VOMRA_GUI_LAYOUT_H
#define VOMRA_GUI_LAYOUT_H

struct Box
{
    int x, y, w, h;
};

// The edges of one scale: a position of the 1x layout in device pixels.
class Scaler
{
public:
    explicit Scaler(double s) : _s(s) {}
    int at(double v) const;
    // The 1x box (x, y) w x h, by its edges.
    Box box(int x, int y, int w, int h) const;

private:
    double _s;
};

struct WindowLayout
{
    double scale;
    int width, height;        // the main window
    Box panel;                // the knob panel picture
    Box logo;
    Box knob[3];              // the knob windows, in the main window
    double pivot_x[3];        // each pointer's pivot in its knob window
    double pivot_y;
    double pointer_length;
    Box meter;                // the meter window

    // In the meter window and its pixmap: the value texts' rectangles and
    // the right end of each baseline.
    Box text[3];
    int text_right;
    int baseline[3];
    // The meter's scale runs 10 columns a dB at scale 1: column(c) is where
    // 1x column c begins (column(107) is 0 dB). The history fills the
    // columns from history_x and the rows above history_h; each update adds
    // its rows at the bottom.
    int column(int c) const;
    int history_x, history_w, history_h;
    // The rows update n takes: 60 updates take history_h rows, give or
    // take one, at any scale; 1 at scale 1.
    int history_rows(long long n) const;
    int bar_y, bar_h;         // the peak bar's rows
    int picture_x;            // where the meter pictures' first column lies
};

WindowLayout window_layout(double scale);

// Sizes of the pictures at the layout's scale, as the window shows them.
struct PictureSizes
{
    int panel_w, panel_h;
    int logo_w, logo_h;
    int meter_w, meter_h;     // a colour row above the bar's rows
};

PictureSizes picture_sizes(const WindowLayout &l);

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What the scale tests look at: a window's place and size, its pixels,
// and where the value texts' ink lies in the meter.

#ifndef VOMRA_TESTS_HIDPI_SHOTS_H
#define VOMRA_TESTS_HIDPI_SHOTS_H

#include <X11/Xlib.h>

#include <vector>

#include "gui/layout.h"

namespace shots {

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
};

// X errors of the test's connections fail the test instead of ending it.
void catch_x_errors();

// Place in the parent and size.
Rect geometry(Display *d, Window w);

// Pixels taken from the server: one 0xRRGGBB a pixel.
struct Shot
{
    int w = 0, h = 0;
    std::vector<unsigned long> px;
    unsigned long at(int x, int y) const { return px[(size_t) y * w + x]; }
    double luma(int x, int y) const;
};

// The rectangle of a window (wholly on the screen) or a pixmap, after
// everything asked of the server so far has been done.
Shot shoot(Display *d, Drawable from, int x, int y, int w, int h);

// The bounding box of the ink of each value text: its rows run from its
// own top to the next text's, where the next one's rectangle clears them,
// and its columns from 0 to the history.
struct Ink
{
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
std::vector<Ink> text_ink(const Shot &meter, const WindowLayout &l, unsigned long background);

// No text reaches an edge of its rectangle: none is clipped.
bool texts_whole(const std::vector<Ink> &ink, const WindowLayout &l);

}  // namespace shots

#endif

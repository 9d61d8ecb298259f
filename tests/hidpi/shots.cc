// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// GoogleTest first: Xlib's macros break its headers.
#include <gtest/gtest.h>

#include "tests/hidpi/shots.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace shots {

namespace {

// Returning lets Xlib carry on; its default handler would exit the process. Errors arrive
// asynchronously, so the failure may be reported during a later Xlib call than the one that caused
// it.
int fail_on_error(Display *, XErrorEvent *e)
{
    ADD_FAILURE() << "X error " << (int) e->error_code << " of request " << (int) e->request_code;
    return 0;
}

}  // namespace

void catch_x_errors()
{
    // The handler is process-wide, so one call covers every Display.
    XSetErrorHandler(fail_on_error);
}

Rect geometry(Display *d, Window w)
{
    Rect r;
    Window root;
    // Zeroed so that a failed XGetGeometry gives an empty size.
    unsigned width = 0, height = 0, border, depth;
    XGetGeometry(d, w, &root, &r.x, &r.y, &width, &height, &border, &depth);
    r.w = (int) width;
    r.h = (int) height;
    return r;
}

double Shot::luma(int x, int y) const
{
    unsigned long p = at(x, y);
    // The weights add up to 1, so the result runs from 0 to 255: 0xff0000 gives 76.5.
    return 0.30 * ((p >> 16) & 255) + 0.59 * ((p >> 8) & 255) + 0.11 * (p & 255);
}

Shot shoot(Display *d, Drawable from, int x, int y, int w, int h)
{
    XSync(d, False);
    Shot s;
    XImage *im = XGetImage(d, from, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    // The empty Shot has no pixels, and at() does not check its bounds, so callers must test px
    // first.
    if (!im) return s;
    s.w = w;
    s.h = h;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) s.px.push_back(XGetPixel(im, i, j) & 0xffffff);
    XDestroyImage(im);
    return s;
}

namespace {

int text_rows_end(const WindowLayout &l, int k)
{
    // The end is exclusive; the last text has no next one and ends with its own rectangle.
    return k < 2 ? l.text[k + 1].y : l.text[k].y + l.text[k].h;
}

}  // namespace

std::vector<Ink> text_ink(const Shot &meter, const WindowLayout &l, unsigned long background)
{
    std::vector<Ink> ink(3);
    // Every right stays -1, which texts_whole() rejects as missing ink.
    if (meter.px.empty()) return ink;
    for (int k = 0; k < 3; k++)
        for (int y = l.text[k].y; y < text_rows_end(l, k); y++)
            for (int x = 0; x < l.column(107); x++) {
                if (meter.at(x, y) == background) continue;
                Ink &i = ink[k];
                i.left = std::min(i.left, x);
                i.right = std::max(i.right, x);
                i.top = std::min(i.top, y);
                i.bottom = std::max(i.bottom, y);
            }
    return ink;
}

bool texts_whole(const std::vector<Ink> &ink, const WindowLayout &l)
{
    for (int k = 0; k < 3; k++) {
        const Ink &i = ink[k];
        // Ink on the outermost pixels counts as clipped: with w = 100, columns 1 to 98 pass.
        if (i.right < 0 || i.left <= 0 || i.right >= l.text[k].w - 1 || i.top <= l.text[k].y ||
            i.bottom >= text_rows_end(l, k) - 1)
            return false;
    }
    return true;
}

}  // namespace shots

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The gain-reduction meter of the main window: a scrolling history of the
// reduction and a peak bar, both 10 columns per dB, 0 dB at column 107.

#include <math.h>

#include <algorithm>

#include "gui/mainwin.h"

// Integer part, rounded toward zero; values far outside the meter (the
// logarithm of a zero gain, say) are held at a bound that draws nothing
// visible instead of overflowing the conversion.
static int trunc_int(float x)
{
    if (!(x > -100000.0f)) return -100000;
    if (x > 100000.0f) return 100000;
    return (int) x;
}

void Mainwin::draw_meter_background()
{
    X_draw D(dpy(), meter_pixmap, meter_gc, nullptr);
    D.setcolor(res->meter_color);
    D.fillrect(0, 0, 315, 72);
    XPutImage(dpy(), meter_pixmap, meter_gc, res->meter_dim_image, 0, 1, 2, 61, 311, 7);
    XSetWindowBackgroundPixmap(dpy(), meter_window->win(), meter_pixmap);
    // Copies within the pixmap never reach outside it, so the server has
    // no exposures to report; a NoExpose per scroll would only wake the
    // connection watcher and the main loop.
    XSetGraphicsExposures(dpy(), meter_gc, False);
    bar_length = 0;
    history_row_x = 0;
    history_row_width = 0;
    history_same_rows = 60;
}

void Mainwin::update_meter(float gmax, float gmin, float peak)
{
    Display *d = dpy();
    int p0 = trunc_int(200.0f * log10f(gmax) - 0.5f);
    int p1 = trunc_int(200.0f * log10f(gmin) - 0.5f);
    // An interval in which the limiter ran no frame leaves the two gains
    // exchanged; that row stays blank.
    int width = p0 - p1 + 1;
    int row_x = width > 0 ? 107 - p0 : 0;
    if (width <= 0) width = 0;
    bool same_row = row_x == history_row_x && width == history_row_width;
    // A history whose rows are all the new row looks the same scrolled:
    // an idle meter sends the server nothing.
    bool drawn = !meter_skips || !same_row || history_same_rows < 60;
    if (drawn) {
        // Scrolling stays inside the server; only the new row is sent.
        XCopyArea(d, meter_pixmap, meter_pixmap, meter_gc, 107, 1, 208, 60, 107, 0);
        if (width > 0) {
            XPutImage(d, meter_pixmap, meter_gc, res->meter_lit_image, row_x - 2, 0, row_x, 59,
                      (unsigned) width, 1);
        }
        history_same_rows = same_row ? std::min(history_same_rows + 1, 60) : 1;
        history_row_x = row_x;
        history_row_width = width;
    }

    int n = trunc_int(200.0f * log10f(peak + 0.000001f) + 0.5f);
    if (n < -105) n = -105;
    if (n > 205) n = 205;
    int target = n + 105;
    int delta = target - bar_length;
    if (delta > 0) {
        XPutImage(d, meter_pixmap, meter_gc, res->meter_lit_image, bar_length + 1, 1,
                  bar_length + 3, 61, (unsigned) delta, 7);
        bar_length = target;
    } else if (delta < 0) {
        if (delta < -3) delta = -3;
        bar_length += delta;
        XPutImage(d, meter_pixmap, meter_gc, res->meter_dim_image, bar_length + 1, 1,
                  bar_length + 3, 61, (unsigned) -delta, 7);
    }
    if (drawn || delta != 0) XClearWindow(d, meter_window->win());
}

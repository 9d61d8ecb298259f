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
    const WindowLayout &l = res->layout;
    X_draw D(dpy(), meter_pixmap, meter_gc, nullptr);
    D.setcolor(res->meter_color);
    D.fillrect(0, 0, l.meter.w, l.meter.h);
    XPutImage(dpy(), meter_pixmap, meter_gc, res->meter_dim_image, 0, 1, l.picture_x, l.bar_y,
              (unsigned) (l.column(313) - l.picture_x), (unsigned) l.bar_h);
    XSetWindowBackgroundPixmap(dpy(), meter_window->win(), meter_pixmap);
    // Copies within the pixmap never reach outside it, so the server has
    // no exposures to report; a NoExpose per scroll would only wake the
    // connection watcher and the main loop.
    XSetGraphicsExposures(dpy(), meter_gc, False);
    bar_length = 0;
    history_row_x = 0;
    history_row_width = 0;
    history_same_rows = l.history_h;
}

void Mainwin::update_meter(float gmax, float gmin, float peak)
{
    Display *d = dpy();
    const WindowLayout &l = res->layout;
    int p0 = trunc_int(200.0f * log10f(gmax) - 0.5f);
    int p1 = trunc_int(200.0f * log10f(gmin) - 0.5f);
    // An interval in which the limiter ran no frame leaves the two gains
    // exchanged; that row stays blank.
    int row_x = 0, width = 0;
    if (p0 - p1 + 1 > 0) {
        row_x = l.column(107 - p0);
        width = l.column(108 - p1) - row_x;
    }
    // Each update is 1/20 s of history, however many rows that takes at
    // the scale; one skipped below takes its rows all the same.
    const int rows = l.history_rows(history_updates++);
    bool same_row = row_x == history_row_x && width == history_row_width;
    // A history whose rows are all the new row looks the same scrolled:
    // an idle meter sends the server nothing.
    bool drawn = !meter_skips || !same_row || history_same_rows < l.history_h;
    if (drawn) {
        // Scrolling stays inside the server; only the new row is sent.
        const int top = l.history_h - rows;
        XCopyArea(d, meter_pixmap, meter_pixmap, meter_gc, l.history_x, rows,
                  (unsigned) l.history_w, (unsigned) top, l.history_x, 0);
        X_draw D(d, meter_pixmap, meter_gc, nullptr);
        D.setcolor(res->meter_color);
        D.fillrect(l.history_x, top, l.history_w, rows);
        if (width > 0) {
            XPutImage(d, meter_pixmap, meter_gc, res->meter_lit_image, row_x - l.picture_x, 0,
                      row_x, top, (unsigned) width, 1);
            for (int r = 1; r < rows; r++)
                XCopyArea(d, meter_pixmap, meter_pixmap, meter_gc, row_x, top, (unsigned) width, 1,
                          row_x, top + r);
        }
        history_same_rows = same_row ? std::min(history_same_rows + rows, l.history_h) : rows;
        history_row_x = row_x;
        history_row_width = width;
    }

    int n = trunc_int(200.0f * log10f(peak + 0.000001f) + 0.5f);
    if (n < -105) n = -105;
    if (n > 205) n = 205;
    int target = n + 105;
    int delta = target - bar_length;
    if (delta > 0) {
        put_bar(res->meter_lit_image, bar_length, target);
        bar_length = target;
    } else if (delta < 0) {
        if (delta < -3) delta = -3;
        const int from = bar_length + delta;
        put_bar(res->meter_dim_image, from, bar_length);
        bar_length = from;
    }
    if (drawn || delta != 0) XClearWindow(d, meter_window->win());
}

// The bar's columns of lengths from to to (1x columns from + 3 to to + 2)
// from the picture.
void Mainwin::put_bar(XImage *picture, int from, int to)
{
    const WindowLayout &l = res->layout;
    const int x0 = l.column(from + 3), x1 = l.column(to + 3);
    XPutImage(dpy(), meter_pixmap, meter_gc, picture, x0 - l.picture_x, 1, x0, l.bar_y,
              (unsigned) (x1 - x0), (unsigned) l.bar_h);
}

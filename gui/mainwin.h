// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The main window: knobs, value texts, the gain-reduction meter, and the
// event controller the main loop waits on.

#ifndef VOMRA_GUI_MAINWIN_H
#define VOMRA_GUI_MAINWIN_H

#include <stddef.h>

#include <atomic>
#include <string>

#include "audio/events.h"
#include "audio/jclient.h"
#include "gui/controls.h"
#include "gui/knobsettings.h"
#include "gui/limiterlink.h"
#include "gui/resources.h"
#include "gui/rotaryctl.h"
#include "platform/brenix.h"

class Mainwin : public A_thread, public X_window, public X_callback, public Controls::Listener
{
public:
    // What a close request from the window manager does instead of
    // setting stop_requested.
    class CloseHandler
    {
    public:
        virtual ~CloseHandler() {}
        virtual void on_close_request() = 0;
    };

    // The program's window, drawn with the program's resources.
    Mainwin(X_window *parent, X_resman *resman, int x, int y, Jclient *jclient);
    // A window that drives link and draws with res, which must outlive it;
    // rname and rclas make its class hint. It owns link.
    Mainwin(X_window *parent, Resources *res, LimiterLink *link, int x, int y,
            const char *rname, const char *rclas);
    // A window on the control values of controls, which must outlive it,
    // shown at once or hidden until show().
    Mainwin(X_window *parent, Resources *res, Controls *controls, int x, int y,
            const char *rname, const char *rclas, bool shown);
    virtual ~Mainwin();

    virtual void thread_body() override {}

    // One step of the main loop: the number of the event that arrived, or
    // EVT_TIMEOUT after the periodic work has been done.
    int run_step();
    // The same without waiting: EV_NONE when run_step would wait.
    int idle_step();

    // Set by a close request from the window manager; never cleared.
    std::atomic<bool> stop_requested;

    virtual void on_event(XEvent *e) override;
    virtual void on_callback(int code, X_window *w, XEvent *e) override;
    virtual void on_control(int k, double v) override;

    Controls &controls() const { return *ctl; }
    // Hidden, the window is off the screen and nothing is drawn for it;
    // shown again, it draws the values it missed and a fresh meter first.
    void show(bool on);
    bool shown() const { return is_shown; }
    // Not owned; null gives the stop again.
    void set_close_handler(CloseHandler *h) { close_handler = h; }

    void show_value(int k);
    // The text knob k shows for value v; false for no such knob.
    static bool value_text(int k, float v, char *text, size_t size, bool true_peak = false,
                           bool auto_release = false);
    void redraw();
    void on_timeout();
    void draw_meter_background();
    void update_meter(float gmax, float gmin, float peak);

    // For inspection.
    RotaryCtl *knob(int k) const { return knobs[k]; }
    Pixmap meter_pixmap_id() const { return meter_pixmap; }
    X_window *meter_win() const { return meter_window; }
    int meter_bar_length() const { return bar_length; }
    // Off: every update draws, as if each one changed the picture (for
    // tests that compare the two).
    void skip_unchanged_meter(bool on) { meter_skips = on; }

    // Draws with r from now on, at its scale: the window takes its size,
    // and the knobs keep their values. The meter starts afresh.
    void rescale(Resources *r);

private:
    void apply_hints();
    void build_parts(const double initial[N_KNOBS]);
    void drop_parts();
    void make_knobs(const double initial[N_KNOBS]);
    void put_bar(XImage *picture, int from, int to);

    Atom protocols_atom;
    int hints_x = 0, hints_y = 0;
    std::string hints_rname, hints_rclas;
    Resources *res;
    Controls *ctl;
    Controls *owned_ctl;  // the window's own, or null
    LimiterLink *link;
    CloseHandler *close_handler = nullptr;
    bool is_shown;
    KnobGroup knob_group;
    int bar_length;
    // The history row drawn last (first column and width, 0 and 0 for a
    // blank row) and how many pixel rows at the bottom of the history are
    // that row: once all are, the same row again changes no pixel. The
    // updates so far set how many rows the next one takes.
    int history_row_x = 0;
    int history_row_width = 0;
    int history_same_rows = 60;
    long long history_updates = 0;
    bool meter_skips = true;
    X_window *meter_window;
    Pixmap meter_pixmap;
    GC meter_gc;
    RotaryCtl *knobs[N_KNOBS];
};

#endif

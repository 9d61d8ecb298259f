// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/mainwin.h"

#include <stdio.h>

#include "gui/rlinctl.h"
#include "gui/rlogctl.h"

Mainwin::Mainwin(X_window *parent, Resources *r, LimiterLink *lk, int x, int y,
                 const char *rname, const char *rclas)
    : Mainwin(parent, r, new Controls(lk), x, y, rname, rclas, true)
{
    owned_ctl = ctl;
}

Mainwin::Mainwin(X_window *parent, Resources *r, Controls *c, int x, int y, const char *rname,
                 const char *rclas, bool shown)
    : A_thread("Main"),
      X_window(parent, x, y, r->layout.width, r->layout.height, r->panel_color->pixel, 0, 0),
      stop_requested(false), protocols_atom(None), res(r), ctl(c), owned_ctl(nullptr),
      link(c->link()), is_shown(shown), bar_length(0), meter_window(nullptr), meter_pixmap(0),
      meter_gc(nullptr), knobs()
{
    Display *d = dpy();
    // Only if they exist: a server without a window manager may have
    // neither atom, and None then stands in for them.
    Atom delete_atom = XInternAtom(d, "WM_DELETE_WINDOW", True);
    XSetWMProtocols(d, win(), &delete_atom, 1);
    protocols_atom = XInternAtom(d, "WM_PROTOCOLS", True);

    x_set_title(link->title());
    hints_x = x;
    hints_y = y;
    hints_rname = rname ? rname : "";
    hints_rclas = rclas ? rclas : "";
    apply_hints();

    double initial[N_KNOBS];
    for (int k = 0; k < N_KNOBS; k++) initial[k] = ctl->value(k);
    build_parts(initial);

    x_add_events(ExposureMask);
    ctl->add_listener(this);
    if (is_shown) x_map();
    set_time(nullptr);
    inc_time(500000);
}

// The window keeps the size of its scale.
void Mainwin::apply_hints()
{
    X_hints hints;
    hints.position(hints_x, hints_y);
    hints.minsize(res->layout.width, res->layout.height);
    hints.maxsize(res->layout.width, res->layout.height);
    hints.rname(hints_rname.c_str());
    hints.rclas(hints_rclas.c_str());
    x_apply(&hints);
}

// The knobs at the given values, and the meter with its value texts.
void Mainwin::build_parts(const double initial[N_KNOBS])
{
    Display *d = dpy();
    const WindowLayout &l = res->layout;
    // Knob constructors draw, so the knobs' context must exist first.
    RotaryCtl::init_cairo(knob_group, disp());
    make_knobs(initial);
    for (int k = 0; k < N_KNOBS; k++) knobs[k]->x_map();

    meter_window = new X_window(this, l.meter.x, l.meter.y, l.meter.w, l.meter.h,
                                res->meter_color->pixel, 0, 0);
    meter_pixmap = XCreatePixmap(d, meter_window->win(), (unsigned) l.meter.w,
                                 (unsigned) l.meter.h, (unsigned) disp()->depth());
    meter_gc = XCreateGC(d, meter_pixmap, 0, nullptr);
    draw_meter_background();
    for (int k = 0; k < N_KNOBS; k++) show_value(k);
    meter_window->x_map();
}

void Mainwin::drop_parts()
{
    XFreePixmap(dpy(), meter_pixmap);
    XFreeGC(dpy(), meter_gc);
    RotaryCtl::fini_cairo(knob_group);
    // Only after fini_cairo: a knob's window takes cairo's picture of it
    // along when it is destroyed, and cairo would then free that picture a
    // second time.
    for (int k = 0; k < N_KNOBS; k++) {
        delete knobs[k];
        knobs[k] = nullptr;
    }
    delete meter_window;
    meter_window = nullptr;
}

void Mainwin::rescale(Resources *r)
{
    double values[N_KNOBS];
    for (int k = 0; k < N_KNOBS; k++) values[k] = ctl->value(k);
    drop_parts();
    res = r;
    XResizeWindow(dpy(), win(), (unsigned) res->layout.width, (unsigned) res->layout.height);
    XSetWindowBackground(dpy(), win(), res->panel_color->pixel);
    apply_hints();
    build_parts(values);
    XClearArea(dpy(), win(), 0, 0, 0, 0, True);
}

// Nothing is sent to the engine here: each knob starts on the step of its
// control value, which the limiter has been processing with.
void Mainwin::make_knobs(const double initial[N_KNOBS])
{
    KnobStyle *const styles[N_KNOBS] = {&res->input_knob_style, &res->threshold_knob_style,
                                        &res->release_knob_style};
    const int x = res->layout.panel.x, y = res->layout.panel.y;
    for (int k = 0; k < N_KNOBS; k++) {
        const KnobRange &r = knob_ranges[k];
        if (r.logarithmic)
            knobs[k] = new Rlogctl(this, this, k, styles[k], x, y, r.lo, r.hi, initial[k],
                                   r.step_count, r.wheel_step, &knob_group);
        else
            knobs[k] = new Rlinctl(this, this, k, styles[k], x, y, r.lo, r.hi, initial[k],
                                   r.step_count, r.wheel_step, &knob_group);
    }
}

Mainwin::~Mainwin()
{
    ctl->remove_listener(this);
    XUnmapWindow(dpy(), win());
    // Whoever deletes the main window must not be left with the child
    // window objects.
    drop_parts();
    delete owned_ctl;
}

int Mainwin::run_step()
{
    if (stop_requested.load()) put_event(EVT_QUIT, 1u);
    int ev = get_event_timed(0xffffffff);
    if (ev != EVT_TIMEOUT) return ev;
    on_timeout();
    return EVT_TIMEOUT;
}

int Mainwin::idle_step()
{
    int ev = get_event_nowait(0xffffffff);
    if (ev == EVT_TIMEOUT) on_timeout();
    return ev;
}

void Mainwin::on_timeout()
{
    float peak, gmax, gmin;
    if (link->take_meter(peak, gmax, gmin) && is_shown) update_meter(gmax, gmin, peak);
    // From the previous instant, not from now: a late main thread catches
    // up and the meter keeps 20 updates a second.
    inc_time(50000);
    XFlush(dpy());
}

void Mainwin::on_event(XEvent *e)
{
    switch (e->type) {
    case ClientMessage:
        // The only protocol this window takes part in is WM_DELETE_WINDOW.
        if (e->xclient.message_type != protocols_atom) break;
        if (close_handler) close_handler->on_close_request();
        else stop_requested.store(true);
        break;
    case Expose:
        if (e->xexpose.count == 0) redraw();
        break;
    default:
        break;
    }
}

// A knob turned by hand: the control values take its step, and the
// window hears of it as every listener does.
void Mainwin::on_callback(int code, X_window *w, XEvent *)
{
    if (code != CB_CHANGE) return;
    int k = static_cast<RotaryCtl *>(w)->get_index();
    if (k < 0 || k >= N_KNOBS) return;
    ctl->set(k, knobs[k]->get_value());
}

// The knob is there already when it was turned by hand.
void Mainwin::on_control(int k, double v)
{
    if (!is_shown) return;
    if (knobs[k]->get_value() != v) knobs[k]->assign_value(v);
    show_value(k);
}

void Mainwin::show(bool on)
{
    if (on == is_shown) return;
    is_shown = on;
    if (!on) {
        x_unmap();
        return;
    }
    for (int k = 0; k < N_KNOBS; k++) {
        if (knobs[k]->get_value() != ctl->value(k)) knobs[k]->assign_value(ctl->value(k));
        show_value(k);
    }
    draw_meter_background();
    XClearWindow(dpy(), meter_window->win());
    x_map();
}

// The release text switches from seconds to whole and then tenth
// milliseconds as the value falls, after an "A" while the automatic release
// is on. A true-peak ceiling reads in dBTP.
bool Mainwin::value_text(int k, float v, char *text, size_t size, bool true_peak,
                         bool auto_release)
{
    const char *a = auto_release ? "A " : "";
    switch (k) {
    case KNOB_INPUT:
        snprintf(text, size, "%2.1lf dB", (double) v);
        return true;
    case KNOB_THRESHOLD:
        snprintf(text, size, true_peak ? "%5.1lf dBTP" : "%5.1lf dB", (double) v);
        return true;
    case KNOB_RELEASE:
        if (v >= 0.3f) snprintf(text, size, "%s%4.2lf s", a, (double) v);
        else if (v >= 0.03f) snprintf(text, size, "%s%3.0lf ms", a, (double) (v * 1000.0f));
        else snprintf(text, size, "%s%3.1lf ms", a, (double) (v * 1000.0f));
        return true;
    }
    return false;
}

void Mainwin::show_value(int k)
{
    XftColor *const colors[N_KNOBS] = {res->gain_text_color, res->threshold_text_color,
                                       res->release_text_color};
    char text[32];
    if (k < 0 || k >= N_KNOBS) return;
    if (!value_text(k, (float) knobs[k]->get_value(), text, sizeof(text), link->true_peak(),
                    link->auto_release()))
        return;
    const WindowLayout &l = res->layout;
    const Box &box = l.text[k];
    X_draw D(dpy(), meter_pixmap, meter_gc, disp()->xft());
    D.setcolor(res->meter_color);
    D.fillrect(box.x, box.y, box.w, box.h);
    D.setcolor(colors[k]);
    D.setfont(res->value_font);
    D.move(l.text_right, l.baseline[k]);
    D.drawstring(text, 1);
    XClearWindow(dpy(), meter_window->win());
}

void Mainwin::redraw()
{
    const WindowLayout &l = res->layout;
    XPutImage(dpy(), win(), disp()->dgc(), res->panel_image, 0, 0, l.panel.x, l.panel.y,
              (unsigned) l.panel.w, (unsigned) l.panel.h);
    XPutImage(dpy(), win(), disp()->dgc(), res->logo_image, 0, 0, l.logo.x, l.logo.y,
              (unsigned) l.logo.w, (unsigned) l.logo.h);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/rotaryctl.h"

#include <cairo-xlib.h>
#include <math.h>
#include <stdio.h>

// Handles the X events of a knob window and draws its face and pointer. on_event sends presses and
// motion through the handlers to the step hooks of the derived class, and report passes the code
// they return to the callback and redraws. The drag record and the cairo context live in the
// group, shared by its knobs, so init_cairo must come before the first redraw and fini_cairo after
// the last.
KnobGroup RotaryCtl::process_group;
int &RotaryCtl::grab_button = RotaryCtl::process_group.grab_button;
int &RotaryCtl::grab_x = RotaryCtl::process_group.grab_x;
int &RotaryCtl::grab_y = RotaryCtl::process_group.grab_y;
int &RotaryCtl::grab_step = RotaryCtl::process_group.grab_step;
unsigned int &RotaryCtl::key_state = RotaryCtl::process_group.key_state;

RotaryCtl::RotaryCtl(X_window *parent, X_callback *callback, int index, KnobStyle *style,
                     int x, int y, KnobGroup *group)
    : X_window(parent, x + style->x, y + style->y, style->width, style->height,
               style->background->pixel, 0, 0),
      callback(callback), index(index), style(style), state(0), step(0), value(0), angle(0),
      group(group ? group : &process_group)
{
    // Motion arrives only while button 1 is held, so only that button can drag the knob.
    x_add_events(ButtonPressMask | ButtonReleaseMask | Button1MotionMask | ExposureMask);
}

RotaryCtl::~RotaryCtl() {}

void RotaryCtl::init_cairo(KnobGroup &g, X_display *disp)
{
    // The drawable is set to the knob being drawn at every redraw.
    g.draw_surface = cairo_xlib_surface_create(disp->dpy(), 0, disp->dvi(), 50, 50);
    g.draw_context = cairo_create(g.draw_surface);
}

void RotaryCtl::fini_cairo(KnobGroup &g)
{
    cairo_destroy(g.draw_context);
    cairo_surface_destroy(g.draw_surface);
    g.draw_context = nullptr;
    g.draw_surface = nullptr;
}

void RotaryCtl::on_event(XEvent *e)
{
    switch (e->type) {
    case ButtonPress:
        handle_press(&e->xbutton);
        break;
    case ButtonRelease:
        handle_release(&e->xbutton);
        break;
    case MotionNotify:
        handle_motion(&e->xmotion);
        break;
    case Expose:
        // Every rectangle of a series: the face is one small image anyway.
        redraw();
        break;
    default:
        fprintf(stderr, "RotaryCtl: event %d\n", e->type);
    }
}

void RotaryCtl::select_state(int s)
{
    // s indexes images and light_pointer, so it must be 0 to 3 and have a picture in the style.
    if (s == state) return;
    state = s;
    redraw();
}

void RotaryCtl::format_value(char *, int) {}

void RotaryCtl::report(int code)
{
    // The callback runs before the redraw, so a value it assigns to the knob is what gets drawn.
    if (!code) return;
    callback->on_callback(code, this, nullptr);
    redraw();
}

void RotaryCtl::handle_press(XButtonEvent *e)
{
    double d = hypot(e->x - style->pivot_x, e->y - style->pivot_y);
    // Only presses in a circle around the pivot count. With a pointer length of 20 at scale 2 it
    // reaches 20 + 3 * 2 = 26 pixels.
    if (d > style->pointer_length + 3.0 * style->scale) return;
    group->key_state = e->state;
    int code;
    if (e->button > 3) {
        // The wheel never turns a knob that is being dragged.
        if (group->grab_button) return;
        int dir;
        if ((int) e->button == group->wheel_up_button) dir = 1;
        else if ((int) e->button == group->wheel_down_button) dir = -1;
        else return;
        code = on_wheel(dir);
    } else {
        group->grab_x = e->x;
        group->grab_y = e->y;
        group->grab_button = (int) e->button;
        code = on_press();
        // Taken after on_press, so that a hook that moves the knob makes the drag start from the
        // new step.
        group->grab_step = step;
    }
    report(code);
}

void RotaryCtl::handle_release(XButtonEvent *e)
{
    // Only the button on record ends the drag; releases of wheel buttons or after a press outside
    // the circle do nothing.
    if ((int) e->button != group->grab_button) return;
    group->grab_button = 0;
    callback->on_callback(CB_RELEASE, this, nullptr);
}

void RotaryCtl::handle_motion(XMotionEvent *e)
{
    // A press outside the circle starts no drag, yet its motion events still arrive here.
    if (!group->grab_button) return;
    group->key_state = e->state;
    // Measured from the press, so that going back there restores the step.
    report(on_drag(e->x - group->grab_x, e->y - group->grab_y));
}

void RotaryCtl::redraw()
{
    X_display *D = disp();
    Display *d = D->dpy();
    const KnobStyle *st = style;
    XDrawLine(d, win(), D->dgc(), 0, 0, 0, 0);
    // The style's x and y pick the knob's own rectangle out of the picture, which may be the whole
    // panel.
    XPutImage(d, win(), D->dgc(), st->images[state], st->x, st->y, 0, 0,
              (unsigned) st->width, (unsigned) st->height);
    // cairo must not overtake the face on the way to the server.
    XFlush(d);
    cairo_xlib_surface_set_drawable(group->draw_surface, win(), st->width, st->height);
    // Degrees to radians. Since y grows downwards, the cosine is subtracted below: angle 0 points
    // straight up and 90 to the right.
    double a = angle * 0.017453292519943295;
    cairo_t *c = group->draw_context;
    cairo_new_path(c);
    cairo_move_to(c, st->pivot_x, st->pivot_y);
    cairo_line_to(c, st->pivot_x + st->pointer_length * sin(a),
                  st->pivot_y - st->pointer_length * cos(a));
    if (st->light_pointer[state]) {
        cairo_set_source_rgb(c, 1, 1, 1);
        cairo_set_line_width(c, 2.2 * st->scale);
    } else {
        cairo_set_source_rgb(c, 0, 0, 0);
        cairo_set_line_width(c, 1.8 * st->scale);
    }
    cairo_stroke(c);
    // Sends out what cairo holds back for this window before another knob of the group points the
    // surface at its own.
    cairo_surface_flush(group->draw_surface);
}

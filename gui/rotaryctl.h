// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Rotary knobs: the look and placement record and the knob base.

#ifndef VOMRA_GUI_ROTARYCTL_H
#define VOMRA_GUI_ROTARYCTL_H

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>
#include <cairo.h>

#include "platform/brenix.h"

// One knob's look and placement.
struct KnobStyle
{
    XftColor *background;
    XImage *images[4];
    unsigned char light_pointer[4];
    int x, y;
    int width, height;
    double pivot_x, pivot_y;
    double pointer_length;
    // The scale the knob is drawn at: the pointer's width and the reach
    // of a press grow with it, and a drag takes that many pixels a step.
    double scale = 1.0;
};

// What the knobs of one window share: the drag in progress (at most one
// over them all) and the context that draws their pointers. Each window
// of its own, so that windows in one process never meet through them.
struct KnobGroup
{
    int grab_button = 0;    // 0: no drag
    int grab_x = 0;
    int grab_y = 0;
    int grab_step = 0;
    unsigned int key_state = 0;
    int wheel_up_button = 4;
    int wheel_down_button = 5;
    cairo_surface_t *draw_surface = nullptr;
    cairo_t *draw_context = nullptr;
};

// Codes a knob sends to its callback.
enum { CB_GRAB = 201, CB_RELEASE = 202, CB_CHANGE = 203 };

// A knob window: shows its face, draws the pointer at `angle` and turns
// presses, drags and wheel clicks into calls of the step hooks below.
class RotaryCtl : public X_window
{
public:
    // Without a group the knob joins the process-wide one.
    RotaryCtl(X_window *parent, X_callback *callback, int index, KnobStyle *style,
              int x, int y, KnobGroup *group = nullptr);
    virtual ~RotaryCtl();

    virtual void on_event(XEvent *e) override;
    virtual void select_state(int s);
    // Moves to the step nearest v and redraws; sends nothing.
    virtual void assign_value(double v) = 0;
    virtual void format_value(char *buf, int size);

    double get_value() const { return value; }
    int get_index() const { return index; }

    void redraw();

    // The pointer drawing context of a group; it must exist before the
    // group's first knob is built, since knobs draw when they are
    // constructed. Without a group: the process-wide one.
    static void init_cairo(KnobGroup &group, X_display *disp);
    static void fini_cairo(KnobGroup &group);
    static void init_cairo(X_display *disp) { init_cairo(process_group, disp); }
    static void fini_cairo() { fini_cairo(process_group); }

    // The group of knobs built without one, and its drag record by name,
    // for inspection.
    static KnobGroup process_group;
    static int &grab_button;
    static int &grab_x;
    static int &grab_y;
    static int &grab_step;
    static unsigned int &key_state;

protected:
    // Each hook moves the knob as it sees fit and returns 0 or a callback
    // code; the caller sends the code and redraws.
    virtual int on_press() = 0;
    virtual int on_drag(int dx, int dy) = 0;
    virtual int on_wheel(int dir) = 0;

    X_callback *callback;
    int index;
    KnobStyle *style;
    int state;
    int step;       // -1: not positioned yet
    double value;
    double angle;   // degrees, 0 up, clockwise positive

    KnobGroup *group;

private:
    void handle_press(XButtonEvent *e);
    void handle_release(XButtonEvent *e);
    void handle_motion(XMotionEvent *e);
    void report(int code);
};

#endif

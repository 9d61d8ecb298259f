// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/rlogctl.h"

#include <math.h>
#include <stdio.h>

#include "gui/knobsteps.h"

// Turns drags and wheel clicks into whole steps on a logarithmic range and derives the value and
// the pointer angle from the step. The base class calls the hooks, set_step clamps the step they
// ask for, and follow_step then recomputes value and angle, so the three must change together. The
// range ends are kept as logarithms, which is why they must be above zero.
Rlogctl::Rlogctl(X_window *parent, X_callback *callback, int index, KnobStyle *style,
                 int x, int y, double lo, double hi, double initial, int step_count,
                 int wheel_step, KnobGroup *group)
    : RotaryCtl(parent, callback, index, style, x, y, group), step_count(step_count),
      wheel_step(wheel_step), lo(log(lo)), hi(log(hi)), format(nullptr)
{
    step = -1;
    if (step_count != -1) {
        step = nearest_step(initial);
        follow_step();
    }
    redraw();
}

int Rlogctl::nearest_step(double v) const
{
    return knobsteps::log_nearest(lo, hi, v, step_count);
}

void Rlogctl::follow_step()
{
    value = knobsteps::log_value(lo, hi, step, step_count);
    angle = knobsteps::angle(step, step_count);
}

int Rlogctl::set_step(int i)
{
    i = knobsteps::clamp(i, step_count);
    // Returning 0 spares the callback and the redraw when nothing moved, as when dragging past an
    // end.
    if (i == step) return 0;
    step = i;
    follow_step();
    return CB_CHANGE;
}

void Rlogctl::assign_value(double v)
{
    int i = nearest_step(v);
    if (i != step) {
        step = i;
        follow_step();
    }
    redraw();
}

void Rlogctl::format_value(char *buf, int size)
{
    if (format) snprintf(buf, (size_t) size, format, value);
    else buf[0] = 0;
}

int Rlogctl::on_press()
{
    return CB_GRAB;
}

int Rlogctl::on_drag(int dx, int dy)
{
    // One step a pixel at scale 1; right and up turn up.
    return set_step(group->grab_step + knobsteps::drag_steps(dx - dy, style->scale));
}

int Rlogctl::on_wheel(int dir)
{
    return set_step(step + dir * ((group->key_state & ShiftMask) ? 1 : wheel_step));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A knob whose values are evenly spaced in the logarithm between lo and hi,
// so each step multiplies the value by the same ratio; lo, hi and the
// initial value are greater than 0.

#ifndef VOMRA_GUI_RLOGCTL_H
#define VOMRA_GUI_RLOGCTL_H

#include "gui/rotaryctl.h"

class Rlogctl : public RotaryCtl
{
public:
    // With step_count -1 the knob stays unpositioned: value 0, pointer up,
    // and no drag or wheel moves it.
    Rlogctl(X_window *parent, X_callback *callback, int index, KnobStyle *style, int x, int y,
            double lo, double hi, double initial, int step_count, int wheel_step,
            KnobGroup *group = nullptr);

    virtual void assign_value(double v) override;
    virtual void format_value(char *buf, int size) override;

protected:
    virtual int on_press() override;
    virtual int on_drag(int dx, int dy) override;
    virtual int on_wheel(int dir) override;

    int step_count;
    int wheel_step;     // steps per wheel click without Shift
    double lo;          // ends of the range, as natural logarithms
    double hi;
    const char *format; // printf format for format_value, or null

private:
    int nearest_step(double v) const;
    int set_step(int i);
    void follow_step();
};

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The step arithmetic the linear and the logarithmic knob share: both
// sweep from -135 to +135 degrees in n equal steps.

#ifndef VOMRA_GUI_KNOBSTEPS_H
#define VOMRA_GUI_KNOBSTEPS_H

#include <math.h>

namespace knobsteps {

// Keeps a step in 0..n, the lower bound first.
inline int clamp(int i, int n)
{
    if (i < 0) i = 0;
    if (i > n) i = n;
    return i;
}

// The step nearest a position measured in steps from the low end, halves
// rounded up. Positions beyond an int go to the nearer end, and a position
// that is no number counts as below the range.
inline int nearest(double pos, int n)
{
    double f = floor(pos + 0.5);
    if (!(f >= 0)) return clamp(0, n);
    if (f > n) return n;
    return (int) f;
}

// The steps a drag of the given pixels moves at a scale: one every scale
// pixels, the same hand movement whatever the scale, and none until a
// whole step's pixels. Exact at scale 1.
inline int drag_steps(int pixels, double scale)
{
    if (scale == 1.0) return pixels;
    // A hair over, so that 11 pixels at 1.1 are 10 steps.
    double steps = pixels / scale;
    return (int) (steps + (steps < 0 ? -1e-9 : 1e-9));
}

inline double angle(int step, int n)
{
    return -135.0 + 270.0 * step / n;
}

// A linear knob's values run evenly from lo to hi.
inline int lin_nearest(double lo, double hi, double v, int n)
{
    return nearest((v - lo) * n / (hi - lo), n);
}

inline double lin_value(double lo, double hi, int step, int n)
{
    return lo + (hi - lo) * step / n;
}

// A logarithmic knob's lo and hi are the natural logarithms of its ends.
// Zero and below have no logarithm: they count as below the range.
inline int log_nearest(double lo, double hi, double v, int n)
{
    double u = v > 0 ? log(v) : NAN;
    return nearest((u - lo) * n / (hi - lo), n);
}

inline double log_value(double lo, double hi, int step, int n)
{
    return exp(lo + (hi - lo) * step / n);
}

}  // namespace knobsteps

#endif

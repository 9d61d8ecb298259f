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

inline double angle(int step, int n)
{
    return -135.0 + 270.0 * step / n;
}

}  // namespace knobsteps

#endif

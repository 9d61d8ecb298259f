// Rotary knobs: the look and placement record and the knob base.

#ifndef VOMRA_GUI_ROTARYCTL_H
#define VOMRA_GUI_ROTARYCTL_H

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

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
};

#endif

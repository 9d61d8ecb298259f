// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The process-wide colours, font, pictures and knob styles that the main
// window, its knobs and the meter draw with.

#ifndef VOMRA_GUI_RESOURCES_H
#define VOMRA_GUI_RESOURCES_H

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include "gui/rotaryctl.h"
#include "platform/brenix.h"

extern XftColor *panel_color;
extern XftColor *meter_color;
extern XftColor *gain_text_color;
extern XftColor *threshold_text_color;
extern XftColor *release_text_color;

extern XftFont *value_font;

extern XImage *panel_image;
extern XImage *logo_image;
extern XImage *meter_dim_image;
extern XImage *meter_lit_image;

extern KnobStyle input_knob_style;
extern KnobStyle threshold_knob_style;
extern KnobStyle release_knob_style;

// Creates everything above, or ends the process with status 1 when a
// picture cannot be loaded.
void setup_resources(X_display *disp, X_resman *resman);
// Destroys the four pictures; nothing may draw with them afterwards.
void release_resources(X_display *disp);

#endif

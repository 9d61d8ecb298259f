// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The colours, font, pictures and knob styles that the main window, its
// knobs and the meter draw with: one set for the program, process-wide,
// and one of its own for each window a plugin host opens.

#ifndef VOMRA_GUI_RESOURCES_H
#define VOMRA_GUI_RESOURCES_H

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include "gui/layout.h"
#include "gui/rotaryctl.h"
#include "platform/brenix.h"

// One set is drawn at one scale: its pictures, font and knob styles are
// as large as the layout of that scale needs.
struct Resources
{
    double scale = 1.0;
    WindowLayout layout = window_layout(1.0);

    XftColor *panel_color = nullptr;
    XftColor *meter_color = nullptr;
    XftColor *gain_text_color = nullptr;
    XftColor *threshold_text_color = nullptr;
    XftColor *release_text_color = nullptr;

    XftFont *value_font = nullptr;

    XImage *panel_image = nullptr;
    XImage *logo_image = nullptr;
    XImage *meter_dim_image = nullptr;
    XImage *meter_lit_image = nullptr;

    KnobStyle input_knob_style;
    KnobStyle threshold_knob_style;
    KnobStyle release_knob_style;
};

// The value texts' font when nothing else is asked for.
extern const char DEFAULT_VALUE_FONT[];

// Fills r for the scale from the pictures in dir and the font pattern;
// false, after the picture loader's message for each one that failed, when
// a picture could not be loaded. What was made is in r either way, for
// free_resources. Scale 1 shows the pictures as they are; any other is
// drawn from the pictures four times as large ("parsect@4x.png"...).
bool load_resources(Resources &r, X_display *disp, const char *font, const char *dir,
                    double scale = 1.0);
// Gives back everything load_resources made, colours and font included.
void free_resources(Resources &r, X_display *disp);

// The program's set, and its parts by name.
extern Resources program_resources;

extern XftColor *&panel_color;
extern XftColor *&meter_color;
extern XftColor *&gain_text_color;
extern XftColor *&threshold_text_color;
extern XftColor *&release_text_color;

extern XftFont *&value_font;

extern XImage *&panel_image;
extern XImage *&logo_image;
extern XImage *&meter_dim_image;
extern XImage *&meter_lit_image;

extern KnobStyle &input_knob_style;
extern KnobStyle &threshold_knob_style;
extern KnobStyle &release_knob_style;

// Creates the program's set at the scale the resources ask for
// (window_scale), or ends the process with status 1 when a picture cannot
// be loaded.
void setup_resources(X_display *disp, X_resman *resman);
// The same at a scale of the caller's.
void setup_resources(X_display *disp, X_resman *resman, double scale);
// Destroys the program's four pictures; nothing may draw with them
// afterwards.
void release_resources(X_display *disp);

#endif

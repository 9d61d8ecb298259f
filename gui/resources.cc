// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/resources.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "gui/datadir.h"
#include "gui/pngimage.h"

XftColor *panel_color;
XftColor *meter_color;
XftColor *gain_text_color;
XftColor *threshold_text_color;
XftColor *release_text_color;

XftFont *value_font;

XImage *panel_image;
XImage *logo_image;
XImage *meter_dim_image;
XImage *meter_lit_image;

KnobStyle input_knob_style;
KnobStyle threshold_knob_style;
KnobStyle release_knob_style;

namespace {

XImage *load_picture(const char *file, X_display *disp, XftColor *background)
{
    std::string path = std::string(data_dir()) + "/" + file;
    return load_png_image(path.c_str(), disp, background);
}

// Every knob shows its own rectangle of the panel picture, with a black
// pointer from the middle to the edge of the face.
void set_knob_style(KnobStyle &s, int x)
{
    s.background = panel_color;
    s.images[0] = panel_image;
    s.images[1] = s.images[2] = s.images[3] = nullptr;
    for (int i = 0; i < 4; i++) s.light_pointer[i] = 0;
    s.x = x;
    s.y = 17;
    s.width = 23;
    s.height = 23;
    s.pivot_x = 11.5;
    s.pivot_y = 11.5;
    s.pointer_length = 11.0;
}

}  // namespace

void setup_resources(X_display *disp, X_resman *resman)
{
    panel_color = disp->alloc_xftcolor(0.25f, 0.25f, 0.25f, 1.0f);
    meter_color = disp->alloc_xftcolor(0.1f, 0.1f, 0.1f, 1.0f);
    gain_text_color = disp->alloc_xftcolor(0.9f, 0.9f, 0.2f, 1.0f);
    threshold_text_color = disp->alloc_xftcolor(1.0f, 0.6f, 0.2f, 1.0f);
    release_text_color = disp->alloc_xftcolor(0.6f, 0.6f, 1.0f, 1.0f);

    // alloc_xftfont falls back to fontconfig's default face, so the value
    // texts have a font even when this pattern matches nothing.
    value_font = disp->alloc_xftfont(resman->get(".font.params", "luxi:bold::pixelsize=11"));

    // Each file is tried, so that every missing or broken one is reported.
    panel_image = load_picture("parsect.png", disp, panel_color);
    logo_image = load_picture("redvomra.png", disp, panel_color);
    meter_dim_image = load_picture("hmeter0.png", disp, meter_color);
    meter_lit_image = load_picture("hmeter1.png", disp, meter_color);
    if (!panel_image || !logo_image || !meter_dim_image || !meter_lit_image) {
        fprintf(stderr, "Can't load images from '%s'.\n", data_dir());
        exit(1);
    }

    set_knob_style(input_knob_style, 30);
    set_knob_style(threshold_knob_style, 105);
    set_knob_style(release_knob_style, 180);
}

void release_resources(X_display *)
{
    XDestroyImage(panel_image);
    XDestroyImage(logo_image);
    XDestroyImage(meter_dim_image);
    XDestroyImage(meter_lit_image);
}

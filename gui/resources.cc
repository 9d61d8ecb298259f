// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/resources.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "gui/datadir.h"
#include "gui/knobsettings.h"
#include "gui/pngimage.h"
#include "gui/scale.h"

// Builds and frees the colours, font, pictures and knob styles that the windows draw with.
// load_resources works out the layout for the scale first, then allocates the colours and font,
// loads four pictures blended over two of those colours, and last fills the knob styles, which
// borrow pointers made in the earlier steps. setup_resources runs it on the process-wide set and
// ends the process when a picture is missing; a separate set goes through load_resources and
// free_resources directly.
const char DEFAULT_VALUE_FONT[] = "luxi:bold::pixelsize=11";

// Defined before the references below, which bind to its members in order of definition.
Resources program_resources;

// These are references to the pointers, not copies, so they show whatever load_resources or
// free_resources last stored in program_resources.
XftColor *&panel_color = program_resources.panel_color;
XftColor *&meter_color = program_resources.meter_color;
XftColor *&gain_text_color = program_resources.gain_text_color;
XftColor *&threshold_text_color = program_resources.threshold_text_color;
XftColor *&release_text_color = program_resources.release_text_color;

XftFont *&value_font = program_resources.value_font;

XImage *&panel_image = program_resources.panel_image;
XImage *&logo_image = program_resources.logo_image;
XImage *&meter_dim_image = program_resources.meter_dim_image;
XImage *&meter_lit_image = program_resources.meter_lit_image;

KnobStyle &input_knob_style = program_resources.input_knob_style;
KnobStyle &threshold_knob_style = program_resources.threshold_knob_style;
KnobStyle &release_knob_style = program_resources.release_knob_style;

namespace {

XImage *load_picture(const char *dir, const char *file, X_display *disp, XftColor *background)
{
    std::string path = std::string(dir) + "/" + file;
    return load_png_image(path.c_str(), disp, background);
}

// The picture four times as large as file, reduced to w x h.
XImage *load_large_picture(const char *dir, const char *file, X_display *disp,
                           XftColor *background, int w, int h, int top_rows)
{
    std::string name = file;
    name.insert(name.rfind('.'), "@4x");
    std::string path = std::string(dir) + "/" + name;
    return load_png_image_resized(path.c_str(), disp, background, w, h, top_rows);
}

// Every knob shows its own rectangle of the panel picture, with a black
// pointer from the middle to the edge of the face.
void set_knob_style(KnobStyle &s, const Resources &r, int k)
{
    const WindowLayout &l = r.layout;
    // The style borrows the colour and the picture, so both must be in r before this runs, and no
    // knob may draw with the style once they are freed.
    s.background = r.panel_color;
    s.images[0] = r.panel_image;
    // Only state 0 has a picture, so a knob with this style must stay in that state.
    s.images[1] = s.images[2] = s.images[3] = nullptr;
    for (int i = 0; i < 4; i++) s.light_pointer[i] = 0;
    // The offset inside the panel picture serves twice: RotaryCtl adds it to the position it is
    // given, and copies the face from that spot of the picture. With the panel at 10 and the knob
    // at 60 it is 50.
    s.x = l.knob[k].x - l.panel.x;
    s.y = l.knob[k].y - l.panel.y;
    s.width = l.knob[k].w;
    s.height = l.knob[k].h;
    s.pivot_x = l.pivot_x[k];
    s.pivot_y = l.pivot_y;
    s.pointer_length = l.pointer_length;
    s.scale = r.scale;
}

void destroy_image(XImage *&im)
{
    // XDestroyImage follows the pointer to find its function, so a picture that failed to load
    // must be skipped here.
    if (im) XDestroyImage(im);
    im = nullptr;
}

}  // namespace

bool load_resources(Resources &r, X_display *disp, const char *font, const char *dir,
                    double scale)
{
    r.scale = scale;
    // The layout comes first because the picture sizes and the knob styles below are both derived
    // from it.
    r.layout = window_layout(scale);
    r.panel_color = disp->alloc_xftcolor(0.25f, 0.25f, 0.25f, 1.0f);
    r.meter_color = disp->alloc_xftcolor(0.1f, 0.1f, 0.1f, 1.0f);
    r.gain_text_color = disp->alloc_xftcolor(0.9f, 0.9f, 0.2f, 1.0f);
    r.threshold_text_color = disp->alloc_xftcolor(1.0f, 0.6f, 0.2f, 1.0f);
    r.release_text_color = disp->alloc_xftcolor(0.6f, 0.6f, 1.0f, 1.0f);

    // alloc_xftfont falls back to fontconfig's default face, so the value
    // texts have a font even when this pattern matches nothing.
    r.value_font = disp->alloc_xftfont(font, scale);

    // Each file is tried, so that every missing or broken one is reported.
    // The meter pictures keep their strip of history colours one row high.
    const PictureSizes size = picture_sizes(r.layout);
    auto load = [&](const char *file, XftColor *background, int w, int h, int top_rows) {
        // At scale 1 the sizes and top_rows go unused: the picture keeps the size it has in its
        // file.
        if (scale == 1.0) return load_picture(dir, file, disp, background);
        return load_large_picture(dir, file, disp, background, w, h, top_rows);
    };
    r.panel_image = load("parsect.png", r.panel_color, size.panel_w, size.panel_h, 0);
    r.logo_image = load("redvomra.png", r.panel_color, size.logo_w, size.logo_h, 0);
    r.meter_dim_image = load("hmeter0.png", r.meter_color, size.meter_w, size.meter_h, 1);
    r.meter_lit_image = load("hmeter1.png", r.meter_color, size.meter_w, size.meter_h, 1);

    // The styles copy r.panel_image and r.panel_color, so this has to follow the loading above.
    // They are filled even when a picture failed.
    set_knob_style(r.input_knob_style, r, KNOB_INPUT);
    set_knob_style(r.threshold_knob_style, r, KNOB_THRESHOLD);
    set_knob_style(r.release_knob_style, r, KNOB_RELEASE);
    return r.panel_image && r.logo_image && r.meter_dim_image && r.meter_lit_image;
}

void free_resources(Resources &r, X_display *disp)
{
    destroy_image(r.panel_image);
    destroy_image(r.logo_image);
    destroy_image(r.meter_dim_image);
    destroy_image(r.meter_lit_image);
    // Addresses of the members, so that the loop can reset the pointers in r and not just copies
    // of them.
    XftColor **colors[] = {&r.panel_color, &r.meter_color, &r.gain_text_color,
                           &r.threshold_text_color, &r.release_text_color};
    for (XftColor **c : colors) {
        disp->free_xftcolor(*c);
        *c = nullptr;
    }
    disp->free_xftfont(r.value_font);
    r.value_font = nullptr;
}

void setup_resources(X_display *disp, X_resman *resman)
{
    setup_resources(disp, resman, window_scale(*resman));
}

void setup_resources(X_display *disp, X_resman *resman, double scale)
{
    const char *font = resman->get(".font.params", DEFAULT_VALUE_FONT);
    // A partly loaded set is not freed here, since the process ends at once.
    if (!load_resources(program_resources, disp, font, data_dir(), scale)) {
        fprintf(stderr, "Can't load images from '%s'.\n", data_dir());
        exit(1);
    }
}

void release_resources(X_display *)
{
    // Needs all four pictures present, which a setup_resources that returned guarantees. The
    // pointers are not reset, so this may run only once per setup.
    XDestroyImage(panel_image);
    XDestroyImage(logo_image);
    XDestroyImage(meter_dim_image);
    XDestroyImage(meter_lit_image);
}

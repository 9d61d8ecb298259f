// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Reading a PNG picture into an opaque X client-side image.

#ifndef VOMRA_GUI_PNGIMAGE_H
#define VOMRA_GUI_PNGIMAGE_H

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include "platform/brenix.h"

// The picture at path as a ZPixmap image in the display's default visual
// and depth, its transparency blended over background (null: black). Null
// on failure, after a message for most failures. Release the result with
// XDestroyImage.
XImage *load_png_image(const char *path, X_display *disp, XftColor *background);

// The same picture drawn width x height: each pixel the average of what it
// covers of the picture, so that a large picture gives a crisp smaller one.
// The top_rows first rows (a strip of colours, say) become as many rows,
// only narrower; the rest fill the remaining rows. A picture of that size
// already is loaded as load_png_image loads it.
XImage *load_png_image_resized(const char *path, X_display *disp, XftColor *background, int width,
                               int height, int top_rows);

#endif

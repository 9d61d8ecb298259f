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

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// How large the window is drawn: the scale, from the user's setting or
// from the screen's density as the desktop states it.

#ifndef VOMRA_GUI_SCALE_H
#define VOMRA_GUI_SCALE_H

#include "platform/brenix.h"

// The scales the window can be drawn at.
const double MIN_SCALE = 1.0, MAX_SCALE = 4.0;

// The resource ".scale" (1 to 4, fractions allowed; a value outside is
// taken as the nearer end, and one that is no number is ignored, each with
// one line on stderr); without it the density "Xft.dpi" in the resources,
// as scale_for_dpi makes it; else 1.
double window_scale(const X_resman &resman);

// Xft.dpi / 96, to the nearest quarter and within 1 to 4; 0 for a text
// that is null or no density.
double scale_for_dpi(const char *dpi);

// A scale a plugin host asks for, within 1 to 4; 0 for one that is no
// scale (zero, negative, not a number).
double host_scale(double factor);

#endif

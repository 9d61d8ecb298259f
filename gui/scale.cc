// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/scale.h"

#include <math.h>

#include <algorithm>

#include "gui/knobsettings.h"

double window_scale(const X_resman &resman)
{
    double s;
    if (read_number_resource(resman, ".scale", MIN_SCALE, MAX_SCALE, s)) return s;
    double dpi = scale_for_dpi(resman.lookup("Xft.dpi", "Xft.Dpi", nullptr));
    return dpi > 0 ? dpi : 1.0;
}

// Desktops set 96 at 100 %, 144 at 150 %, 192 at 200 %; a density
// between those steps is drawn at the nearest quarter.
double scale_for_dpi(const char *dpi)
{
    double d;
    if (!read_plain_number(dpi, d) || !(d > 0)) return 0;
    return std::min(MAX_SCALE, std::max(MIN_SCALE, floor(d / 96.0 * 4.0 + 0.5) / 4.0));
}

double host_scale(double factor)
{
    if (!(factor > 0) || !isfinite(factor)) return 0;
    return std::min(MAX_SCALE, std::max(MIN_SCALE, factor));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The three knobs of the main window, their ranges and steps, and the
// settings the program starts with, read from X resources and put on the
// knobs' steps.

#ifndef VOMRA_GUI_KNOBSETTINGS_H
#define VOMRA_GUI_KNOBSETTINGS_H

#include <stddef.h>

#include "audio/jclient.h"
#include "platform/brenix.h"

enum { KNOB_INPUT = 0, KNOB_THRESHOLD = 1, KNOB_RELEASE = 2, N_KNOBS = 3 };

// Ends in the knob's unit: dB, or seconds for the logarithmic one.
struct KnobRange
{
    bool logarithmic;
    double lo;
    double hi;
    int step_count;
    int wheel_step;
};

extern const KnobRange knob_ranges[N_KNOBS];

// The value knob k has at the step nearest v.
double knob_value_near(int k, double v);

// The resources ".input" and ".threshold" in dB and ".release" in ms, each
// on the nearest step of its knob. A value that is no number is reported
// and left at the default; one outside the knob's range is reported and
// taken as the nearer end. Absent resources keep the defaults. The
// resources ".truePeak" and ".autoRelease" (on or off) set the limiter's
// mode and its automatic release.
JclientSettings read_start_settings(const X_resman &resman);

// The number in the resource res, taken as the nearer end of lo..hi when
// outside, with one line on stderr; false when the resource is absent, and
// (after one line) when it is no number.
bool read_number_resource(const X_resman &resman, const char *res, double lo, double hi,
                          double &v);
// A finite number and nothing after it but blanks; false for null.
bool read_plain_number(const char *text, double &v);

// The resources of the limiter's mode and of its automatic release, on or
// off.
extern const char *const TRUE_PEAK_RESOURCE;
extern const char *const AUTO_RELEASE_RESOURCE;

// The resource of the window, on or off (-nogui). Under a session manager
// the session's state says whether it is shown.
extern const char *const GUI_RESOURCE;
// Whether the program has a window: on unless ".gui" is off, read as
// ".truePeak" is.
bool read_gui_setting(const X_resman &resman);

// Whether read_start_settings or read_gui_setting takes text for the
// resource res as it stands: res is one of their resources, text a number
// in its range or, for a switch, on or off.
bool start_value_fits(const char *res, const char *text);

// The resource that knob k starts from, and the text of the value v (in
// the knob's unit) as that resource reads back to the same step.
const char *start_resource_name(int k);
void start_resource_text(int k, double v, char *buf, size_t size);

// The shortest plain decimal that reads back as v ("-20", "1500", "0.5").
void plain_number(double v, char *buf, size_t size);

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/knobsettings.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "gui/knobsteps.h"
#include "platform/outside.h"

// The release knob's low end is the single-precision 0.001.
const KnobRange knob_ranges[N_KNOBS] = {
    {false, -10, 30, 200, 5},
    {false, -10, 0, 100, 1},
    {true, 0.001f, 1, 90, 3},
};

double knob_value_near(int k, double v)
{
    const KnobRange &r = knob_ranges[k];
    if (!r.logarithmic) {
        int i = knobsteps::lin_nearest(r.lo, r.hi, v, r.step_count);
        return knobsteps::lin_value(r.lo, r.hi, i, r.step_count);
    }
    double lo = log(r.lo), hi = log(r.hi);
    int i = knobsteps::log_nearest(lo, hi, v, r.step_count);
    return knobsteps::log_value(lo, hi, i, r.step_count);
}

const char *const TRUE_PEAK_RESOURCE = ".truePeak";
const char *const AUTO_RELEASE_RESOURCE = ".autoRelease";
const char *const GUI_RESOURCE = ".gui";

namespace {

// A resource for knob k, in the unit a user thinks in: the range is the
// knob's, in that unit.
struct StartResource
{
    const char *name;
    double lo;
    double hi;
    double knob_unit;  // one resource unit in the knob's unit
};

const StartResource start_resources[N_KNOBS] = {
    {".input", -10, 30, 1},
    {".threshold", -10, 0, 1},
    {".release", 1, 1000, 0.001},
};

// A finite number and nothing after it but blanks. An overflow reads as
// infinite and is no number either.
bool read_number(const char *text, double &v)
{
    char *end = nullptr;
    v = strtod(text, &end);
    if (end == text) return false;
    while (isspace((unsigned char) *end)) end++;
    return *end == 0 && isfinite(v);
}

// ".truePeak" and ".autoRelease": on or off, and the other ways of saying
// so that X programs take for a boolean, in any case. Anything else is
// reported and leaves the switch off.
bool read_on_off(const char *text, bool &on)
{
    static const char *const words[][2] = {
        {"on", "off"}, {"true", "false"}, {"yes", "no"}, {"1", "0"}};
    const char *b = text;
    while (isspace((unsigned char) *b)) b++;
    size_t n = strlen(b);
    while (n > 0 && isspace((unsigned char) b[n - 1])) n--;
    for (const auto &w : words) {
        for (int i = 0; i < 2; i++)
            if (strlen(w[i]) == n && strncasecmp(b, w[i], n) == 0) {
                on = i == 0;
                return true;
            }
    }
    return false;
}

// A switch among the resources: def when it is absent, or neither on nor
// off (which is said).
bool read_switch(const X_resman &resman, const char *res, bool def)
{
    const char *text = resman.get(res, nullptr);
    if (!text) return def;
    bool on;
    if (read_on_off(text, on)) return on;
    if (resman.first_report(res, text))
        fprintf(stderr, "Ignoring the resource \"%s\": \"%s\" is not on or off.\n", res,
                printable(text).c_str());
    return def;
}

}  // namespace

bool read_number_resource(const X_resman &resman, const char *res, double lo, double hi,
                          double &v)
{
    const char *text = resman.get(res, nullptr);
    if (!text) return false;
    if (!read_number(text, v)) {
        if (resman.first_report(res, text))
            fprintf(stderr, "Ignoring the resource \"%s\": \"%s\" is not a number.\n", res,
                    printable(text).c_str());
        return false;
    }
    if (v < lo || v > hi) {
        double end = v < lo ? lo : hi;
        char given[64], used[64];
        plain_number(v, given, sizeof(given));
        plain_number(end, used, sizeof(used));
        if (resman.first_report(res, text))
            fprintf(stderr, "The resource \"%s\" is %s; using %s.\n", res, given, used);
        v = end;
    }
    return true;
}

bool read_plain_number(const char *text, double &v)
{
    return text && read_number(text, v);
}

// Exactly the value the knob has at its step, as single precision as the
// main window passes it on when the knob is turned there.
JclientSettings read_start_settings(const X_resman &resman)
{
    JclientSettings s;
    float *fields[N_KNOBS] = {&s.gain_db, &s.threshold_db, &s.release_s};
    for (int k = 0; k < N_KNOBS; k++) {
        double v;
        const StartResource &r = start_resources[k];
        if (read_number_resource(resman, r.name, r.lo, r.hi, v))
            *fields[k] = (float) knob_value_near(k, v * r.knob_unit);
    }
    s.true_peak = read_switch(resman, TRUE_PEAK_RESOURCE, false);
    s.auto_release = read_switch(resman, AUTO_RELEASE_RESOURCE, false);
    return s;
}

bool read_gui_setting(const X_resman &resman)
{
    return read_switch(resman, GUI_RESOURCE, true);
}

bool start_value_fits(const char *res, const char *text)
{
    bool on;
    if (!strcmp(res, TRUE_PEAK_RESOURCE) || !strcmp(res, AUTO_RELEASE_RESOURCE) ||
        !strcmp(res, GUI_RESOURCE))
        return read_on_off(text, on);
    for (const StartResource &r : start_resources) {
        double v;
        if (!strcmp(r.name, res)) return read_number(text, v) && v >= r.lo && v <= r.hi;
    }
    return false;
}

const char *start_resource_name(int k)
{
    return start_resources[k].name;
}

// As few decimals as land on the same step: "10.8", not "10.79999".
void start_resource_text(int k, double v, char *buf, size_t size)
{
    const double unit = start_resources[k].knob_unit;
    const double step = knob_value_near(k, v);
    for (int d = 0; d <= 6; d++) {
        snprintf(buf, size, "%.*f", d, v / unit);
        if (knob_value_near(k, strtod(buf, nullptr) * unit) == step) return;
    }
    plain_number(v / unit, buf, size);
}

// Fixed notation reads best; beyond 1e15 or below a 1e-17 step it would
// run long or lose the value, and the exponent form takes over.
void plain_number(double v, char *buf, size_t size)
{
    if (fabs(v) < 1e15) {
        for (int d = 0; d <= 17; d++) {
            snprintf(buf, size, "%.*f", d, v);
            if (strtod(buf, nullptr) == v) return;
        }
    }
    for (int p = 1; p <= 17; p++) {
        snprintf(buf, size, "%.*g", p, v);
        if (strtod(buf, nullptr) == v) return;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What a session manager keeps of one instance: the knobs, the channel
// count, the limiter's mode and its automatic release, and whether the
// window is shown, as X resource lines ("vomra-tarn.threshold: -3") in
// one file that a person can read and edit.

#ifndef VOMRA_APP_SESSIONSTATE_H
#define VOMRA_APP_SESSIONSTATE_H

#include <stddef.h>

#include "gui/knobsettings.h"
#include "platform/brenix.h"

// Knob values in the knobs' units (dB, dB, seconds).
struct SessionState
{
    double knob[N_KNOBS];
    int channels;
    bool true_peak;
    bool auto_release;
    bool gui;  // the window shown

    bool operator==(const SessionState &o) const;
    bool operator!=(const SessionState &o) const { return !(*this == o); }
};

// Puts the good lines of the file at path over the other resources, so
// that the start-up reads them as it reads any resource. A file that is
// missing or cannot be read, and lines that are no settings or hold values
// that do not fit, give one line on stderr; they are left out.
void load_session_state(const char *path, X_resman &resman);

// Writes s under the resource name rname to path through a temporary file
// and a rename, so that a crash leaves the old file or the new one. False,
// with why in error, when it could not.
bool save_session_state(const char *path, const char *rname, const SessionState &s,
                        char *error, size_t size);

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What the main window drives and reads: the program's JACK client and its
// limiter, or a plugin's ports through its host.

#ifndef VOMRA_GUI_LIMITERLINK_H
#define VOMRA_GUI_LIMITERLINK_H

#include "audio/jclient.h"

class LimiterLink
{
public:
    virtual ~LimiterLink() {}
    // The window's title.
    virtual const char *title() const = 0;
    // The settings the limiter processes with now; the knobs start there.
    virtual JclientSettings start_settings() const = 0;
    // A true-peak limiter: its threshold is shown in dBTP.
    virtual bool true_peak() const = 0;
    // The automatic release is on: the release's value says so.
    virtual bool auto_release() const = 0;
    virtual void set_gain_db(float db) = 0;
    virtual void set_limit_db(float db) = 0;
    virtual void set_recovery(float seconds) = 0;
    // The meter statistics since the previous take, as Tarnex::take_meter
    // gives them; false when there is nothing to show.
    virtual bool take_meter(float &peak, float &gmax, float &gmin) = 0;
};

// The link of the program's window and its other controls to its JACK
// client (in the library with the JACK client, not in the plugin's).
LimiterLink *jclient_link(Jclient *jclient);

#endif

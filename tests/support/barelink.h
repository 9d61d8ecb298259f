// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The main window on no limiter: the knobs start at the given settings and
// drive nothing, and the meter gets no takes (tests feed it through
// update_meter).

#ifndef VOMRA_TESTS_SUPPORT_BARELINK_H
#define VOMRA_TESTS_SUPPORT_BARELINK_H

#include "gui/limiterlink.h"

namespace vt {

class BareLink : public LimiterLink
{
public:
    explicit BareLink(const JclientSettings &start = JclientSettings()) : start(start) {}
    const char *title() const override { return "vomra-tarn"; }
    JclientSettings start_settings() const override { return start; }
    bool true_peak() const override { return false; }
    bool auto_release() const override { return start.auto_release; }
    void set_gain_db(float) override {}
    void set_limit_db(float) override {}
    void set_recovery(float) override {}
    bool take_meter(float &, float &, float &) override { return false; }

private:
    JclientSettings start;
};

}  // namespace vt

#endif

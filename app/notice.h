// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// One line on stderr at most once a second, for what outsiders can send
// as often as they like: the rest are counted, and the next line says how
// many went unsaid.

#ifndef VOMRA_APP_NOTICE_H
#define VOMRA_APP_NOTICE_H

#include <string>

class ThrottledNotice
{
public:
    // what is one sentence without its full stop; now_ms on a monotonic
    // clock.
    void say(double now_ms, const std::string &what);

private:
    double _last_ms = 0;
    bool _said = false;
    int _unsaid = 0;
};

#endif

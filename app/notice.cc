// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/notice.h"

#include <stdio.h>

void ThrottledNotice::say(double now_ms, const std::string &what)
{
    // After a line at 5000 ms, 5999 is counted and 6000 prints.
    if (_said && now_ms - _last_ms < 1000) {
        _unsaid++;
        return;
    }
    if (_unsaid) fprintf(stderr, "%s (%d more not shown).\n", what.c_str(), _unsaid);
    else fprintf(stderr, "%s.\n", what.c_str());
    _said = true;
    // Counted calls don't move it, so a flood cannot postpone the next line.
    _last_ms = now_ms;
    _unsaid = 0;
}

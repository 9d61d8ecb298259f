// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program started and stopped again and again, the way its stop has
// hung on PipeWire's JACK: while it starts, a client of the test's makes
// and breaks a link between two ports of its own, so that the program's
// latency callback is called over and over just as its JACK client comes
// up; once the program is up a peer links to it both ways and drops those
// links just before the stop (SIGTERM). The peer uses the libjack the test
// binary is linked with; the churning client (a process of its own) and
// the program are started through the launch's prefix.

#ifndef VOMRA_TESTS_STOPCYCLES_H
#define VOMRA_TESTS_STOPCYCLES_H

#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace vt {

struct StopLaunch
{
    std::string server;                   // for the test's JACK clients
    std::vector<std::string> prefix;      // before the program, e.g. {"pw-jack"}
    std::vector<std::string> args;        // after its -name, e.g. {"-s", NAME}
    std::vector<std::string> env;
    // True once the peer's two links to the program carry data (PipeWire
    // sets a link up after jack_connect has returned).
    std::function<bool()> links_active = [] { return true; };
};

struct StopCycles
{
    int stopped = 0;          // cycles that ended with status 0
    double slowest_ms = 0;    // from SIGTERM to the program's end
};

// Runs up to `cycles` cycles on the display of xvfb and prints how many
// stopped and the slowest stop; a cycle that goes wrong is a test failure
// (a stop that does not end is described) and ends the run.
StopCycles run_stop_cycles(const Xvfb &xvfb, const StopLaunch &launch, int cycles);

}  // namespace vt

#endif

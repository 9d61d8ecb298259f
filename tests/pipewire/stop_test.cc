// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Stops on PipeWire's JACK end every time: the program started and
// stopped over and over while a peer changes the graph around it. The
// test's JACK clients use PipeWire's libjack too (this binary's run path).

#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/support/stopcycles.h"

namespace {

vt::StopCycles stop_cycles(int cycles)
{
    vt::Xvfb xvfb;
    vt::PipeWire pw;
    EXPECT_TRUE(pw.running()) << pw.log();
    if (!pw.running()) return {};
    pw.use_here();
    vt::StopLaunch launch;
    launch.server = pw.name();
    launch.prefix = {"pw-jack"};
    launch.env = pw.env();
    launch.links_active = [&] { return pw.active_links() == 2; };
    return vt::run_stop_cycles(xvfb, launch, cycles);
}

// Its latency callback used to leave PipeWire's loop thread waiting on a
// lock of its own: a third of such cycles then hung in jack_deactivate.
TEST(StopOnPipeWire, EndsEveryTimeWhileAPeerChangesTheGraph)
{
    const int cycles = 12;
    EXPECT_EQ(stop_cycles(cycles).stopped, cycles);
}

// The long run: --gtest_also_run_disabled_tests, best on busy cores
// (tools/stress-tests.sh hogs). It reports the slowest stop.
TEST(StopOnPipeWire, DISABLED_TwoHundredCycles)
{
    const int cycles = 200;
    vt::StopCycles run = stop_cycles(cycles);
    printf("[ stops ] %d of %d on PipeWire's JACK, the slowest %.0f ms\n", run.stopped, cycles,
           run.slowest_ms);
    EXPECT_EQ(run.stopped, cycles);
}

}  // namespace

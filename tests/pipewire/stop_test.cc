// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Stops on PipeWire's JACK end every time: the program started and
// stopped over and over while a peer changes the graph around it. The
// test's JACK clients use PipeWire's libjack too (this binary's run path).

#include <gtest/gtest.h>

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
// lock of its own: the stop then hung in jack_deactivate within the first
// few cycles.
TEST(StopOnPipeWire, EndsEveryTimeWhileAPeerChangesTheGraph)
{
    EXPECT_EQ(stop_cycles(12).stopped, 12);
}

// The long run: --gtest_also_run_disabled_tests, best on busy cores
// (tools/stress-tests.sh hogs).
TEST(StopOnPipeWire, DISABLED_TwoHundredCycles)
{
    EXPECT_EQ(stop_cycles(200).stopped, 200);
}

}  // namespace

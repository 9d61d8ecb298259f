// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The delay the program reports on PipeWire's JACK, on both directions and
// at the usual rates. The test's JACK clients use PipeWire's libjack too
// (this binary's run path).

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "engine/tarnex.h"
#include "tests/support/latency.h"
#include "tests/support/support.h"

namespace {

unsigned engine_delay(unsigned rate)
{
    Tarnex t;
    t.setup(1, (float) rate, 0.0f, 0.01f, false);
    unsigned d = (unsigned) t.delay_len;
    t.teardown();
    return d;
}

TEST(LatencyOnPipeWire, TheDelayIsAddedOnBothDirections)
{
    vt::Xvfb xvfb;
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        vt::PipeWireSetup setup;
        setup.rate = rate;
        vt::PipeWire pw(setup);
        ASSERT_TRUE(pw.running()) << pw.log();
        pw.use_here();
        std::string name = "lat" + vt::unique_tag();
        std::vector<std::string> env = pw.env();
        env.push_back("DISPLAY=" + xvfb.display());
        vt::Proc prog(pw.pw_jack({vt::program_path(), "-name", name, "-k", "2"}), env);
        ASSERT_NE(vt::await_window(xvfb.conn(), name), (Window) None) << prog.err();
        {
            vt::LatencyEnds ends(pw.name(), {256, 512}, {128, 768});
            ASSERT_TRUE(ends.connect(name, 2));
            EXPECT_EQ(ends.wait_delay_added(name, 2, engine_delay((unsigned) rate)), "")
                << prog.err();
        }
        ASSERT_TRUE(prog.wait_catches(SIGINT));
        prog.signal(SIGINT);
        EXPECT_EQ(prog.wait(), 0) << prog.err();
    }
}

}  // namespace

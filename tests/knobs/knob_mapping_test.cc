// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Where knobs stand: steps, values and angles from construction and from
// assign_value, and the value text.

#include "tests/knobs/knob_scene.h"

#include <math.h>
#include <string.h>

#include <limits>

namespace kt {
namespace {

// Checks how knobs turn a value into a step and the step back into a value and an angle, with the
// same table used for construction and assign_value(). A value goes to the nearest step, clamped
// to the range, and get_value() then reports that step's value, not the number passed in. The
// angle runs evenly from -135 to 135 degrees over the steps. Linear knobs space their steps by
// equal differences, logarithmic ones by equal ratios, and a negative step count leaves a knob
// without a position.
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

TEST_F(KnobTest, MainWindowKnobsStartAtTheEngineSettingsAndSendNothing)
{
    struct Row { const char *name; KnobArgs args; int step; double value, tol, angle; };
    // The angle is -135 + 270 * step / count: the input gain at 50 of 200 gives -67.5. A tolerance
    // of 0.0 demands the exact value. The release's 5e-11 is tight enough to reject a plain 0.01,
    // which is 3e-10 away.
    const Row rows[] = {
        {"input gain", input_knob, 50, 0.0, 0.0, -67.5},
        {"threshold", threshold_knob, 100, 0.0, 0.0, 135.0},
        // 0.001 comes as a float, so the release starts a hair above 10 ms.
        {"release", release_knob, 30, 0.0100000003, 5e-11, -45.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = any(r.args);
        EXPECT_EQ(k->step(), r.step);
        EXPECT_NEAR(k->knob()->get_value(), r.value, r.tol);
        EXPECT_EQ(k->angle(), r.angle);
        // 7 is the index that build() passes to the constructor.
        EXPECT_EQ(k->knob()->get_index(), 7);
    }
    EXPECT_TRUE(calls.empty());
}

// Three decades over 90 steps make 30 steps a decade, a ratio of about 1.0798 from one step to the
// next.
TEST_F(KnobTest, ReleaseStepsMultiplyByEqualRatiosFromOneMillisecondToOneSecond)
{
    // exp(ln(0.001f) * (1 - step / 90)), to 20 digits.
    struct Row { int step; double value; };
    const Row rows[] = {
        {0, 0.0010000000474974513054}, {1, 0.0010797752130444270775},
        {30, 0.010000000316649672863}, {44, 0.029286446357224025775},
        {45, 0.031622777352684430292}, {74, 0.2928644589354685387},
        {75, 0.31622776852017336996},  {89, 0.92611872861755213937},
        {90, 1.0},
    };
    auto k = log(release_knob);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.step);
        // These inputs count from an exact 0.001, while the knob's range starts at 0.001f. Reading
        // back the table's value shows that the knob recomputes it from the step.
        k->assign_value(pow(10.0, -3 + r.step / 30.0));
        EXPECT_EQ(k->cur_step(), r.step);
        EXPECT_NEAR(k->get_value(), r.value, r.value * 1e-14);
        EXPECT_DOUBLE_EQ(k->cur_angle(), -135 + 3 * r.step);
    }
}

// On the linear scale 1.25 / 0.5 = 2.5 goes to step 3. On the logarithmic scale the border lies at
// the geometric mean: between 8 and 16 it is sqrt(128) = 11.3137, so 11.32 goes to step 4 and
// 11.31 to step 3. Huge and infinite inputs must be clamped before any conversion to int, which
// would be undefined for them. Not a number ends at step 0.
TEST_F(KnobTest, NearestStepRoundsHalvesUpAndClampsToTheEnds)
{
    // Steps of 0.5 from 0 to 8, and doublings from 1 to 256.
    const KnobArgs lin8 = {false, 0, 8, 0, 16, 1};
    const KnobArgs log8 = {true, 1, 256, 1, 8, 1};
    struct Row { const char *name; KnobArgs args; double v; int step; double value; };
    const Row rows[] = {
        {"on a step", lin8, 3.5, 7, 3.5},
        {"half way goes up", lin8, 1.25, 3, 1.5},
        {"just below half way goes down", lin8, 1.2499999, 2, 1.0},
        {"half a step below the low end", lin8, -0.25, 0, 0.0},
        {"half a step below the top end", lin8, 7.75, 16, 8.0},
        {"low end", lin8, 0, 0, 0.0},
        {"top end", lin8, 8, 16, 8.0},
        {"below the range", lin8, -100, 0, 0.0},
        {"above the range", lin8, 100, 16, 8.0},
        {"beyond an int above", lin8, 1e300, 16, 8.0},
        {"beyond an int below", lin8, -1e300, 0, 0.0},
        {"plus infinity", lin8, inf, 16, 8.0},
        {"minus infinity", lin8, -inf, 0, 0.0},
        {"not a number", lin8, nan_, 0, 0.0},
        {"log on a step", log8, 8, 3, 8.0},
        {"log above the geometric middle", log8, 11.32, 4, 16.0},
        {"log below the geometric middle", log8, 11.31, 3, 8.0},
        {"log low end", log8, 1, 0, 1.0},
        {"log top end", log8, 256, 8, 256.0},
        {"log below the range", log8, 0.5, 0, 1.0},
        {"log above the range", log8, 1000, 8, 256.0},
        {"log tiny", log8, 1e-300, 0, 1.0},
        {"log beyond an int above", log8, 1e300, 8, 256.0},
        {"log plus infinity", log8, inf, 8, 256.0},
        {"log zero", log8, 0, 0, 1.0},
        {"log negative", log8, -3, 0, 1.0},
        {"log minus infinity", log8, -inf, 0, 1.0},
        {"log not a number", log8, nan_, 0, 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        double angle = -135 + 270.0 * r.step / r.args.step_count;
        {
            SCOPED_TRACE("as the initial value");
            KnobArgs a = r.args;
            a.initial = r.v;
            auto k = any(a);
            EXPECT_EQ(k->step(), r.step);
            // The tolerance scales with the value, so a row expecting 0.0 must match exactly.
            EXPECT_NEAR(k->knob()->get_value(), r.value, 1e-12 * r.value);
            EXPECT_DOUBLE_EQ(k->angle(), angle);
        }
        {
            SCOPED_TRACE("assigned, from the middle");
            KnobArgs a = r.args;
            // Both starts are the middle step, 8 of 16 or 4 of 8, so a row that ends at either end
            // proves the knob moved there.
            a.initial = a.log ? 16 : 4;
            auto k = any(a);
            mark(k->knob());
            k->knob()->assign_value(r.v);
            EXPECT_EQ(k->step(), r.step);
            EXPECT_NEAR(k->knob()->get_value(), r.value, 1e-12 * r.value);
            EXPECT_DOUBLE_EQ(k->angle(), angle);
            EXPECT_EQ(marked(k->knob()), 0) << "assigning redraws";
        }
    }
    EXPECT_TRUE(calls.empty()) << "positioning sends nothing";
}

// In steps of 0.2, 0.05 is 50.25 and -0.09 is 49.55, so all three values land on step 50 and the
// repaint cannot depend on a change.
TEST_F(KnobTest, AssignValueRedrawsAlsoWhenTheStepStays)
{
    auto k = lin(input_knob);
    for (double v : {0.0, 0.05, -0.09}) {
        SCOPED_TRACE(v);
        mark(k.get());
        k->assign_value(v);
        EXPECT_EQ(k->cur_step(), 50);
        EXPECT_EQ(marked(k.get()), 0);
    }
    EXPECT_TRUE(calls.empty());
}

// A step count of -1 means no position, and assigning does not give it one. The value 0.0 lies
// outside the range 1 to 100, so it is not a clamped end.
TEST_F(KnobTest, UnpositionedKnobRestsAtZeroPointingUp)
{
    for (bool is_log : {false, true}) {
        SCOPED_TRACE(is_log ? "Rlogctl" : "Rlinctl");
        auto k = any({is_log, 1, 100, 10, -1, 5});
        EXPECT_EQ(k->step(), -1);
        EXPECT_EQ(k->knob()->get_value(), 0.0);
        EXPECT_EQ(k->angle(), 0.0);
        k->knob()->assign_value(50);
        EXPECT_EQ(k->step(), -1);
        EXPECT_EQ(k->knob()->get_value(), 0.0);
        EXPECT_EQ(k->angle(), 0.0);
    }
}

TEST_F(KnobTest, FormatValueUsesTheFormatOrWritesNothing)
{
    struct Row { const char *name; KnobArgs args; const char *format; const char *text; };
    const Row rows[] = {
        {"linear, no format", input_knob, nullptr, ""},
        {"logarithmic, no format", release_knob, nullptr, ""},
        {"linear with a format", {false, 0, 8, 1.5, 16, 1}, "%.2f units", "1.50 units"},
        {"logarithmic with a format", {true, 1, 256, 8, 8, 1}, "%4.1f", " 8.0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = any(r.args);
        if (r.format) k->set_format(r.format);
        char buf[32];
        // Filling the buffer first makes the no-format rows meaningful: an empty string is found
        // only if format_value() wrote a terminator at the front.
        memset(buf, 'x', sizeof(buf));
        k->knob()->format_value(buf, sizeof(buf));
        EXPECT_STREQ(buf, r.text);
    }
}

}  // namespace
}  // namespace kt

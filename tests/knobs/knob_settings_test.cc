// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The start settings from X resources: which resource is read, the step
// each value lands on, and what a bad value gives.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gui/knobsettings.h"

namespace {

// With XrmoptionResArg the argument after the switch is itself a whole resource line, so the entry
// needs no resource name or value of its own.
XrmOptionDescRec options[] = {
    {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
};

// The settings the command line gives, with what they wrote on standard
// error. No user resource file is read.
JclientSettings settings_from(std::vector<std::string> args, std::string *err = nullptr)
{
    // The last argument overwrites a value already in the environment, so the resources of whoever
    // runs the tests cannot change the results.
    setenv("XENVIRONMENT", "/nonexistent/vt-no-resources", 1);
    // The program name must go in before the pointers are taken below, since inserting moves the
    // strings. The vector is a copy, so the caller's list stays as it was.
    args.insert(args.begin(), "vomra-tarn");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    // The null ends argv as in main(); argc is taken from args and so does not count it.
    argv.push_back(nullptr);
    int argc = (int) args.size();
    X_resman resman;
    resman.init(&argc, argv.data(), (char *) "vomra-tarn", options, 1);
    // Capturing starts after init(), so err holds only what read_start_settings() writes.
    testing::internal::CaptureStderr();
    JclientSettings s = read_start_settings(resman);
    // Fetched even when the caller passes no err: this call also ends the capture, and googletest
    // allows only one at a time.
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return s;
}

std::vector<std::string> xrm(const std::string &line)
{
    return {"-xrm", line};
}

// The release knob's value at a step: exp(ln(0.001f) * (1 - step / 90)).
float release_at(int step)
{
    // The float is widened on purpose: 0.001f is not quite the double 0.001, and the results are
    // compared exactly.
    double lo = log((double) 0.001f);
    // 0.0 is ln(1), the top of the range. Step 30 is a third of the way up: -6.908 + 6.908 / 3 =
    // -4.605, and exp of that is 0.01 s.
    return (float) exp(lo + (0.0 - lo) * step / 90);
}

TEST(StartSettings, WithoutResourcesTheDefaults)
{
    std::string err;
    JclientSettings s = settings_from({}, &err);
    EXPECT_EQ(s.gain_db, 0.0f);
    EXPECT_EQ(s.threshold_db, 0.0f);
    EXPECT_EQ(s.release_s, 0.01f);
    EXPECT_EQ(err, "");
}

TEST(StartSettings, ValuesLandOnTheNearestStep)
{
    // Releases are written in milliseconds but stored in seconds. 11 ms lies at 90 * log10(11) / 3
    // = 31.24, so step 31; 50 ms lies at 50.97, so step 51. For the input, 4.09 and 4.13 fall on
    // either side of the middle between 4.0 and 4.2.
    struct Case { const char *line; float JclientSettings::*field; float want; } cases[] = {
        {"vomra-tarn.input: 4.13", &JclientSettings::gain_db, 4.2f},
        {"vomra-tarn.input: 4.09", &JclientSettings::gain_db, 4.0f},
        {"vomra-tarn.input: -10", &JclientSettings::gain_db, -10.0f},
        {"vomra-tarn.input: 30", &JclientSettings::gain_db, 30.0f},
        {"vomra-tarn.input: +6", &JclientSettings::gain_db, 6.0f},
        {"vomra-tarn.threshold: -3.04", &JclientSettings::threshold_db, -3.0f},
        {"vomra-tarn.threshold: -3.06", &JclientSettings::threshold_db, -3.1f},
        {"vomra-tarn.threshold: -1", &JclientSettings::threshold_db, -1.0f},
        {"vomra-tarn.threshold: -0", &JclientSettings::threshold_db, 0.0f},
        {"vomra-tarn.threshold: -1e1", &JclientSettings::threshold_db, -10.0f},
        {"vomra-tarn.threshold: -1.0  ", &JclientSettings::threshold_db, -1.0f},
        {"vomra-tarn.release: 10", &JclientSettings::release_s, release_at(30)},
        {"vomra-tarn.release: 11", &JclientSettings::release_s, release_at(31)},
        {"vomra-tarn.release: 50", &JclientSettings::release_s, release_at(51)},
        {"vomra-tarn.release: 1", &JclientSettings::release_s, 0.001f},
        {"vomra-tarn.release: 1000", &JclientSettings::release_s, 1.0f},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        JclientSettings s = settings_from(xrm(c.line), &err);
        // Exact equality is meant: a value a few bits off its step would fail here.
        EXPECT_EQ(s.*c.field, c.want);
        EXPECT_EQ(err, "");
    }
}

// What the main window does with a start setting: a knob built from the
// single-precision value must land on the step it came from, or its text,
// its angle and the engine would part.
TEST(StartSettings, EveryStepsValueComesBackToThatStep)
{
    for (int k = 0; k < N_KNOBS; k++) {
        const KnobRange &r = knob_ranges[k];
        SCOPED_TRACE(k);
        // The bound is inclusive: step_count intervals have step_count + 1 positions, both ends of
        // the range among them.
        for (int i = 0; i <= r.step_count; i++) {
            double pos = (double) i / r.step_count;
            // On a logarithmic knob equal steps are equal ratios, so the position is interpolated
            // between the logarithms of the limits.
            double v = r.logarithmic ? exp(log(r.lo) + (log(r.hi) - log(r.lo)) * pos)
                                     : r.lo + (r.hi - r.lo) * pos;
            double at = knob_value_near(k, v);
            // Rounding to float shifts the value slightly; the lookup must still return the
            // identical double, not merely a close one.
            EXPECT_EQ(knob_value_near(k, (float) at), at) << "step " << i;
            // The relative part allows for rounding in exp() and log(); the absolute part keeps a
            // tolerance where v is 0.
            EXPECT_NEAR(at, v, fabs(v) * 1e-12 + 1e-12) << "step " << i;
        }
    }
}

TEST(StartSettings, LookedUpUnderTheResourceNameAndClass)
{
    // A want of 0 is the default threshold and shows that the line did not match. With -name the
    // instance name becomes "mylim", so lines for "vomra-tarn" no longer apply.
    struct Case {
        std::vector<std::string> args;
        float want;
    } cases[] = {
        {{"-xrm", "vomra-tarn.threshold: -2"}, -2.0f},
        {{"-xrm", "Vomra-tarn.Threshold: -2"}, -2.0f},
        {{"-xrm", "*threshold: -2"}, -2.0f},
        {{"-name", "mylim", "-xrm", "mylim.threshold: -2"}, -2.0f},
        {{"-name", "mylim", "-xrm", "vomra-tarn.threshold: -2"}, 0.0f},
        {{"-xrm", "mylim.threshold: -2"}, 0.0f},
        {{"-name", "mylim", "-xrm", "vomra-tarn.threshold: -5", "-xrm", "mylim.threshold: -2"},
         -2.0f},
        // The later of two lines for the same resource wins.
        {{"-xrm", "vomra-tarn.threshold: -5", "-xrm", "vomra-tarn.threshold: -2"}, -2.0f},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        EXPECT_EQ(settings_from(c.args).threshold_db, c.want);
    }
}

TEST(StartSettings, BadValuesAreReportedAndReplaced)
{
    // Text that is not a finite number gives the default; a number out of range gives the nearest
    // limit. The range is checked before any rounding to float: 30.0000001 would become exactly 30
    // in single precision, yet it is reported. Messages give the release in milliseconds, want
    // holds seconds.
    struct Case {
        const char *line;
        const char *message;
        JclientSettings want;
    } cases[] = {
        {"vomra-tarn.threshold: abc",
         "Ignoring the resource \".threshold\": \"abc\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.threshold:",
         "Ignoring the resource \".threshold\": \"\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.input: 1e999",
         "Ignoring the resource \".input\": \"1e999\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.release: nan",
         "Ignoring the resource \".release\": \"nan\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.release: inf",
         "Ignoring the resource \".release\": \"inf\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.input: 3 dB",
         "Ignoring the resource \".input\": \"3 dB\" is not a number.\n", {0, 0, 0.01f}},
        {"vomra-tarn.threshold: -20", "The resource \".threshold\" is -20; using -10.\n",
         {0, -10, 0.01f}},
        {"vomra-tarn.threshold: 0.5", "The resource \".threshold\" is 0.5; using 0.\n",
         {0, 0, 0.01f}},
        {"vomra-tarn.input: 45", "The resource \".input\" is 45; using 30.\n", {30, 0, 0.01f}},
        {"vomra-tarn.input: 30.0000001", "The resource \".input\" is 30.0000001; using 30.\n",
         {30, 0, 0.01f}},
        {"vomra-tarn.input: -1.25e1", "The resource \".input\" is -12.5; using -10.\n",
         {-10, 0, 0.01f}},
        {"vomra-tarn.input: 1e20", "The resource \".input\" is 1e+20; using 30.\n",
         {30, 0, 0.01f}},
        {"vomra-tarn.release: 1500", "The resource \".release\" is 1500; using 1000.\n",
         {0, 0, 1.0f}},
        {"vomra-tarn.release: 0.5", "The resource \".release\" is 0.5; using 1.\n",
         {0, 0, 0.001f}},
        {"vomra-tarn.release: -3", "The resource \".release\" is -3; using 1.\n",
         {0, 0, 0.001f}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        JclientSettings s = settings_from(xrm(c.line), &err);
        // The whole text is compared, so a second message or a missing newline fails too.
        EXPECT_EQ(err, c.message);
        // All three fields are checked, so a bad value for one knob must leave the other two at
        // their defaults.
        EXPECT_EQ(s.gain_db, c.want.gain_db);
        EXPECT_EQ(s.threshold_db, c.want.threshold_db);
        EXPECT_EQ(s.release_s, c.want.release_s);
    }
}

// One line for each bad resource, in a fixed order; the good ones apply.
TEST(StartSettings, EachResourceIsJudgedOnItsOwn)
{
    std::string err;
    JclientSettings s =
        settings_from({"-xrm", "vomra-tarn.release: fast", "-xrm", "vomra-tarn.input: 99", "-xrm",
                       "vomra-tarn.threshold: -1"},
                      &err);
    // The release comes first on the command line but the input is reported first: the order does
    // not follow the arguments.
    EXPECT_EQ(err, "The resource \".input\" is 99; using 30.\n"
                   "Ignoring the resource \".release\": \"fast\" is not a number.\n");
    EXPECT_EQ(s.gain_db, 30.0f);
    EXPECT_EQ(s.threshold_db, -1.0f);
    EXPECT_EQ(s.release_s, 0.01f);
}

TEST(PlainNumber, ShortestDecimalThatReadsBack)
{
    // Six significant digits would turn 30.0000001 into 30, while a fixed seventeen would spoil
    // 0.1. 1.0 / 3 needs sixteen. 1e6 is written out, 1e20 keeps its exponent.
    struct Case { double v; const char *text; } cases[] = {
        {-20, "-20"}, {1500, "1500"}, {0.5, "0.5"}, {-10, "-10"}, {0, "0"},
        {30.0000001, "30.0000001"}, {0.1, "0.1"}, {1e6, "1000000"}, {-12.5, "-12.5"},
        {1e20, "1e+20"}, {1e-300, "1e-300"}, {1.0 / 3, "0.3333333333333333"},
    };
    for (auto &c : cases) {
        char buf[64];
        plain_number(c.v, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.text);
    }
}

}  // namespace

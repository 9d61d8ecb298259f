// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The control values without a window: each lands on a step of its knob,
// the limiter gets what the knob would have sent, and every listener
// hears of each change once.

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "gui/controls.h"

namespace {

// What the limiter was sent, in order: "gain 6", "limit -6", ...
class RecordingLink : public LimiterLink
{
public:
    explicit RecordingLink(std::vector<std::string> &sent, JclientSettings start = {})
        : sent(sent), start(start)
    {
    }
    const char *title() const override { return "test"; }
    JclientSettings start_settings() const override { return start; }
    bool true_peak() const override { return false; }
    bool auto_release() const override { return false; }
    void set_gain_db(float v) override { sent.push_back("gain " + text(v)); }
    void set_limit_db(float v) override { sent.push_back("limit " + text(v)); }
    void set_recovery(float v) override { sent.push_back("recovery " + text(v)); }
    bool take_meter(float &, float &, float &) override { return false; }

    static std::string text(double v)
    {
        char b[40];
        snprintf(b, sizeof b, "%.9g", v);
        return b;
    }

private:
    std::vector<std::string> &sent;
    JclientSettings start;
};

class Recorder : public Controls::Listener
{
public:
    void on_control(int k, double v) override
    {
        heard.push_back(std::to_string(k) + " " + RecordingLink::text(v));
    }
    std::vector<std::string> heard;
};

// The knobs' values at a step: 200 steps from -10 to 30 dB, 100 from -10
// to 0 dB, and 90 from 1 ms to 1 s evenly in the logarithm.
double input_at(int step)
{
    return -10.0 + 40.0 * step / 200;
}

double release_at(int step)
{
    double lo = log((double) 0.001f);
    return exp(lo + (0.0 - lo) * step / 90);
}

TEST(Controls, StartOnTheKnobsStepsAndSendNothing)
{
    std::vector<std::string> sent;
    JclientSettings start;
    start.gain_db = 4.23f;
    start.threshold_db = -3.04f;
    start.release_s = 0.1f;
    Controls c(new RecordingLink(sent, start));
    EXPECT_EQ(c.value(KNOB_INPUT), input_at(71));
    EXPECT_EQ(c.value(KNOB_THRESHOLD), -3.0);
    EXPECT_EQ(c.value(KNOB_RELEASE), release_at(60));
    EXPECT_TRUE(sent.empty());
}

// One Controls through all the cases, each starting where the one before
// left it.
TEST(Controls, SetPutsValuesOnStepsAndTellsTheLimiterThenTheListeners)
{
    struct Case {
        const char *what;
        int knob;
        double value;
        bool changed;
        double now;           // the control's value afterwards
        std::string sent;     // "" when nothing reaches the limiter
    } cases[] = {
        {"a step", KNOB_INPUT, 6.0, true, 6.0, "gain 6"},
        {"between steps", KNOB_THRESHOLD, -6.03, true, -6.0, "limit -6"},
        {"the same step", KNOB_THRESHOLD, -5.98, false, -6.0, ""},
        {"above the range", KNOB_INPUT, 100.0, true, 30.0, "gain 30"},
        {"below the range", KNOB_THRESHOLD, -1e9, true, -10.0, "limit -10"},
        {"minus infinity", KNOB_INPUT, -INFINITY, true, -10.0, "gain -10"},
        {"a release in seconds", KNOB_RELEASE, 0.05, true, release_at(51),
         "recovery " + RecordingLink::text((float) release_at(51))},
        {"a release of zero", KNOB_RELEASE, 0.0, true, release_at(0),
         "recovery " + RecordingLink::text((float) release_at(0))},
        {"no number", KNOB_THRESHOLD, NAN, false, -10.0, ""},
        {"no such knob", 3, 1.0, false, 0.0, ""},
        {"no such knob below", -1, 1.0, false, 0.0, ""},
    };
    std::vector<std::string> sent;
    Controls c(new RecordingLink(sent));
    Recorder a, b;
    c.add_listener(&a);
    c.add_listener(&b);
    c.add_listener(&a);  // once is enough
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        sent.clear();
        a.heard.clear();
        b.heard.clear();
        EXPECT_EQ(c.set(t.knob, t.value), t.changed);
        if (t.knob < 0 || t.knob >= N_KNOBS) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(a.heard.empty());
            continue;
        }
        EXPECT_EQ(c.value(t.knob), t.now);
        EXPECT_EQ(sent, t.sent.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{t.sent});
        const std::vector<std::string> told =
            t.changed ? std::vector<std::string>{std::to_string(t.knob) + " " +
                                                 RecordingLink::text(t.now)}
                      : std::vector<std::string>{};
        EXPECT_EQ(a.heard, told);
        EXPECT_EQ(b.heard, told);
    }
}

// A value the limiter has already reaches only the listeners; a listener
// taken off hears nothing more.
TEST(Controls, AssignTellsOnlyTheListeners)
{
    std::vector<std::string> sent;
    Controls c(new RecordingLink(sent));
    Recorder a;
    c.add_listener(&a);
    EXPECT_TRUE(c.assign(KNOB_RELEASE, 0.1));
    EXPECT_FALSE(c.assign(KNOB_RELEASE, 0.1));
    EXPECT_EQ(c.value(KNOB_RELEASE), release_at(60));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(a.heard, std::vector<std::string>{"2 " + RecordingLink::text(release_at(60))});
    c.remove_listener(&a);
    EXPECT_TRUE(c.set(KNOB_INPUT, 1.0));
    EXPECT_EQ(a.heard.size(), 1u);
    EXPECT_EQ(sent, std::vector<std::string>{"gain 1"});
}

}  // namespace

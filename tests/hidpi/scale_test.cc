// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The scale the window is drawn at: the resource ".scale", else the
// density Xft.dpi to the nearest quarter, else 1; bad values one line each.

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "gui/scale.h"
#include "tests/hidpi/xrm.h"

namespace {

double scale_from(const std::vector<std::string> &lines, std::string *err)
{
    X_resman resman;
    xrm::init(resman, lines);
    testing::internal::CaptureStderr();
    double s = window_scale(resman);
    *err = testing::internal::GetCapturedStderr();
    return s;
}

TEST(WindowScale, FromTheSettingElseTheDensity)
{
    struct Case {
        std::vector<std::string> lines;
        double want;
        const char *message;
    } cases[] = {
        {{}, 1, ""},
        {{"vomra-tarn.scale: 2"}, 2, ""},
        {{"vomra-tarn.scale: 1.3"}, 1.3, ""},
        {{"vomra-tarn.scale: 4"}, 4, ""},
        {{"*scale: 1.5"}, 1.5, ""},
        {{"vomra-tarn.scale: 5"}, 4, "The resource \".scale\" is 5; using 4.\n"},
        {{"vomra-tarn.scale: 0.5"}, 1, "The resource \".scale\" is 0.5; using 1.\n"},
        {{"vomra-tarn.scale: big"}, 1, "Ignoring the resource \".scale\": \"big\" is not a number.\n"},
        // The setting stands over the density; a bad one leaves the density.
        {{"vomra-tarn.scale: 1", "Xft.dpi: 192"}, 1, ""},
        {{"vomra-tarn.scale: 2x", "Xft.dpi: 144"}, 1.5,
         "Ignoring the resource \".scale\": \"2x\" is not a number.\n"},
        {{"Xft.dpi: 96"}, 1, ""},
        {{"Xft.dpi: 120"}, 1.25, ""},
        {{"Xft.dpi: 144"}, 1.5, ""},
        {{"Xft.dpi: 168"}, 1.75, ""},
        {{"Xft.dpi: 192"}, 2, ""},
        {{"Xft.dpi: 288"}, 3, ""},
        // Between the steps to the nearest quarter, within 1 to 4.
        {{"Xft.dpi: 110"}, 1.25, ""},
        {{"Xft.dpi: 100"}, 1, ""},
        {{"Xft.dpi: 72"}, 1, ""},
        {{"Xft.dpi: 1000"}, 4, ""},
        // The desktop's, not the user's: a density that is none is passed over.
        {{"Xft.dpi: high"}, 1, ""},
        {{"Xft.dpi: -192"}, 1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "(none)" : c.lines[0]);
        std::string err;
        EXPECT_EQ(scale_from(c.lines, &err), c.want);
        EXPECT_EQ(err, c.message);
    }
}

TEST(HostScale, WithinOneToFourAndNothingForNoScale)
{
    EXPECT_EQ(host_scale(2.0), 2.0);
    EXPECT_EQ(host_scale(1.5), 1.5);
    EXPECT_EQ(host_scale(0.5), 1.0);
    EXPECT_EQ(host_scale(8.0), 4.0);
    EXPECT_EQ(host_scale(0.0), 0.0);
    EXPECT_EQ(host_scale(-2.0), 0.0);
    EXPECT_EQ(host_scale(NAN), 0.0);
    EXPECT_EQ(host_scale(INFINITY), 0.0);
}

}  // namespace

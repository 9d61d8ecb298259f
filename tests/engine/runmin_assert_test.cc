// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Built with assertions on whatever the build type, so that the guard on the
// window length is checked even where NDEBUG is the default.
#include <gtest/gtest.h>

#include "engine/tarnex.h"

TEST(RunminDeathTest, WindowLongerThanTheRingIsRefused)
{
    Runmin r;
    r.init(Runmin::SIZE); // the largest window is accepted
    EXPECT_EQ(r.hold_len, Runmin::SIZE);
    EXPECT_DEATH(r.init(Runmin::SIZE + 1), "hlen <= SIZE");
}

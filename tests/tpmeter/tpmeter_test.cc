// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak meter of the quality tools reads what lies between the
// samples: on sums of tones and offsets whose crest is known in closed form
// it gives that crest, not the highest sample.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/truepeak/tpmeter.h"

namespace {

struct Known
{
    const char *name;
    double cycles;  // per sample
    double phase;   // radians at sample 0
    double amplitude, offset;
    double true_peak;  // |offset| + amplitude, or what the case says
    double tolerance_db;
    double sample_peak;  // the highest sample, 0 when not checked
};

// The phase that puts every crest of a tone at a quarter of the rate a
// fraction d of a sample after a sample.
constexpr double crest_at(double d)
{
    return M_PI / 2 * (1.0 - d);
}

// The meter's points fall short of a tone's crest by at most 0.03 dB up to
// 0.45 of the rate (its header); crests that fall on one of its points are
// read to the precision of its filter, about 0.002 dB. At a quarter of the
// rate all crests sit at the same place between two samples, so a coarser
// grid of points than 16 a sample would miss them all.
const Known KNOWN[] = {
    // Samples at +-0.7071 of the crest, the crests halfway between them.
    {"fs/4, crests 1/2 after a sample", 0.25, crest_at(0.5), 0.5, 0.0, 0.5, 0.002,
     0.5 * std::sqrt(0.5)},
    {"fs/4, crests 1/2 after a sample, on an offset", 0.25, crest_at(0.5), 0.4, 0.3, 0.7, 0.002,
     0.3 + 0.4 * std::sqrt(0.5)},
    {"fs/4, crests 3/4 after a sample", 0.25, crest_at(0.75), 0.5, 0.0, 0.5, 0.002,
     0.5 * std::cos(M_PI / 8)},
    {"fs/4, crests 1/16 after a sample", 0.25, crest_at(1.0 / 16), 0.5, 0.0, 0.5, 0.002,
     0.5 * std::cos(M_PI / 32)},
    // Between two of the meter's points: 1 - cos(pi / 64) short at most.
    {"fs/4, crests 1/32 after a sample", 0.25, crest_at(1.0 / 32), 0.5, 0.0, 0.5, 0.011, 0.0},
    {"100 Hz at 48 kHz", 100.0 / 48000.0, 1.0, 0.5, 0.0, 0.5, 0.002, 0.0},
    {"fs/4 - 37.3 Hz at 48 kHz", 0.25 - 37.3 / 48000.0, 2.0, 0.8, 0.0, 0.8, 0.03, 0.0},
    {"0.45 fs", 0.45, 0.3, 0.8, 0.0, 0.8, 0.03, 0.0},
    {"a constant", 0.0, 0.0, 0.0, -0.6, 0.6, 0.002, 0.6},
};

TEST(TpmeterTest, ReadsTheCrestOfSignalsWhosePeakIsKnown)
{
    const tpmeter::Meter meter;
    const int n = 4800;
    for (const Known &k : KNOWN) {
        SCOPED_TRACE(k.name);
        std::vector<float> x(n);
        double sp = 0.0;
        for (int i = 0; i < n; ++i) {
            x[i] = static_cast<float>(k.offset +
                                      k.amplitude * std::sin(2.0 * M_PI * k.cycles * i + k.phase));
            sp = std::max(sp, (double) std::fabs(x[i]));
        }
        if (k.sample_peak > 0.0) {
            EXPECT_NEAR(sp, k.sample_peak, 1e-6);
        }
        // The middle only: the cut at either end rings in any reconstruction.
        const double tp = meter.peak_within(x.data(), n, n / 4, 3 * n / 4);
        EXPECT_NEAR(tpmeter::db(tp), tpmeter::db(k.true_peak), k.tolerance_db);
    }
}

// Alone in silence, an impulse's reconstruction peaks on the sample itself:
// nowhere between samples does the meter read more, and at the sample it
// reads the sample, whichever side of zero.
TEST(TpmeterTest, AnImpulseInSilencePeaksOnItsSample)
{
    const tpmeter::Meter meter;
    for (float v : {1.0f, -0.25f}) {
        SCOPED_TRACE(v);
        std::vector<float> x(64, 0.0f);
        x[20] = v;
        EXPECT_NEAR(meter.peak(x.data(), 64), std::fabs(v), 1e-9);
    }
}

// A cut-out is read as it sits in the longer signal: the samples around it
// count, only its own intervals are searched.
TEST(TpmeterTest, ACutOutIsReadWithItsSurroundings)
{
    const tpmeter::Meter meter;
    const int n = 480;
    std::vector<float> x(n, 0.0f);
    // A loud fs/4 crest pair in the first half, a quiet one in the second.
    for (int i = 0; i < n; ++i) {
        const double a = i < n / 2 ? 0.9 : 0.1;
        x[i] = static_cast<float>(a * std::sin(M_PI / 2 * i + M_PI / 4));
    }
    EXPECT_NEAR(meter.peak_within(x.data(), n, 300, 400), 0.1, 0.1 * 0.004);
    EXPECT_NEAR(meter.peak_within(x.data(), n, 80, 180), 0.9, 0.9 * 0.004);
}

}  // namespace

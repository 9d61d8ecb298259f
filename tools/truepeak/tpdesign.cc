// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Prints the coefficients of the limiter's true-peak interpolator
// (engine/tpcoefs.inc): 24-tap Kaiser windowed sincs, one for each of the
// points 0 to 4/8 between two samples, each with unit gain at DC (arguments:
// cut-off in units of the sample rate, Kaiser beta, taps, points a sample).
// The table is kept as printed, so that every machine uses the same bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/truepeak/tpmeter.h"

int main(int argc, char **argv)
{
    // The cut-off, in units of the sample rate, the window's shape, the
    // taps and the points a sample.
    const double cutoff = argc > 1 ? atof(argv[1]) : 0.5;
    const double beta = argc > 2 ? atof(argv[2]) : 1.5;
    const int taps = argc > 3 ? atoi(argv[3]) : 24;
    const int half = taps / 2;
    const int phases = argc > 4 ? atoi(argv[4]) : 8;
    std::printf("// SPDX-License-Identifier: GPL-3.0-or-later\n"
                "// Copyright (C) 2026 The vomra-tarn developers\n\n"
                "// Made by tools/truepeak/tpdesign %g %g %d %d.\n"
                "const float Tpinterp::COEFS[Tpinterp::PHASES / 2 + 1][Tpinterp::TAPS] = {\n",
                cutoff, beta, taps, phases);
    for (int k = 0; k <= phases / 2; ++k) {
        double c[64], sum = 0.0;
        for (int j = 0; j < taps; ++j) {
            const double t = j - (half - 1) - k / static_cast<double>(phases);
            c[j] = 2.0 * cutoff * tpmeter::sinc(2.0 * cutoff * t) *
                   tpmeter::kaiser(t / (half + 0.5), beta);
            sum += c[j];
        }
        std::printf("    {");
        for (int j = 0; j < taps; ++j)
            std::printf("%s%.9ef", j ? (j % 4 ? ", " : ",\n     ") : "",
                        std::fabs(c[j]) < 1e-12 ? 0.0 : c[j] / sum);
        std::printf("},\n");
    }
    std::printf("};\n");
    return 0;
}

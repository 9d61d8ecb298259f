// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Prints the coefficients of the limiter's true-peak interpolator
// (engine/tpcoefs.inc). It rebuilds the signal at eight points a sample in
// three halvings, each a symmetric filter that makes the point halfway
// between two neighbours from the taps on either side of it:
//   1. the half-sample points from the samples: a Kaiser windowed sinc
//      (arguments: taps a side, beta; the fifth, its cut-off in units of
//      the sample rate), unit gain at DC;
//   2. the quarter points from the samples and half-sample points, and
//   3. the eighths from the quarter-sample sequence: content that lies below
//      a quarter and an eighth of their rates, so short least-squares fits,
//      flat up to those frequencies (arguments: taps a side of each).
// The table is kept as printed, so that every machine uses the same bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/truepeak/tpmeter.h"

namespace {

// Taps c[j] at distances j + 1/2 (in the stage's own sample spacing) that
// minimise the squared error of 2 sum c[j] cos(2 pi f (j + 1/2)) against 1
// over f in [0, top], with the gain at DC exactly 1.
std::vector<double> flat_fit(int half, double top)
{
    const int n = half, grid = 2000;
    std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 2, 0.0));
    for (int g = 0; g <= grid; ++g) {
        const double f = top * g / grid;
        std::vector<double> row(n);
        for (int j = 0; j < n; ++j) row[j] = 2.0 * std::cos(2.0 * M_PI * f * (j + 0.5));
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) a[r][c] += row[r] * row[c];
            a[r][n + 1] += row[r];
        }
    }
    // The constraint sum 2 c = 1, through a Lagrange multiplier in column n.
    for (int j = 0; j < n; ++j) {
        a[j][n] = 2.0;
        a[n][j] = 2.0;
    }
    a[n][n + 1] = 1.0;
    for (int p = 0; p <= n; ++p) { // Gauss-Jordan with partial pivoting
        int best = p;
        for (int r = p + 1; r <= n; ++r)
            if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
        std::swap(a[p], a[best]);
        for (int r = 0; r <= n; ++r) {
            if (r == p) continue;
            const double m = a[r][p] / a[p][p];
            for (int c = p; c <= n + 1; ++c) a[r][c] -= m * a[p][c];
        }
    }
    std::vector<double> c(n);
    for (int j = 0; j < n; ++j) c[j] = a[j][n + 1] / a[j][j];
    return c;
}

std::vector<double> windowed_sinc(int half, double beta, double cutoff)
{
    std::vector<double> c(half);
    double sum = 0.0;
    for (int j = 0; j < half; ++j) {
        const double t = j + 0.5;
        c[j] = tpmeter::sinc(2.0 * cutoff * t) * tpmeter::kaiser(t / (half + 0.5), beta);
        sum += 2.0 * c[j];
    }
    for (double &x : c) x /= sum;
    return c;
}

void print(const char *name, const std::vector<double> &c)
{
    std::printf("const float Tpinterp::%s[Tpinterp::%s] = {", name,
                name[0] == 'H' ? "HALF1" : name[0] == 'Q' ? "HALF2" : "HALF3");
    for (size_t j = 0; j < c.size(); ++j)
        std::printf("%s%.9ef", j ? (j % 4 ? ", " : ",\n    ") : "\n    ", c[j]);
    std::printf("};\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int half1 = argc > 1 ? atoi(argv[1]) : 20;
    const double beta = argc > 2 ? atof(argv[2]) : 4.0;
    const int half2 = argc > 3 ? atoi(argv[3]) : 4;
    const int half3 = argc > 4 ? atoi(argv[4]) : 2;
    // In units of the sample rate.
    const double cutoff = argc > 5 ? atof(argv[5]) : 0.508;
    std::printf("// SPDX-License-Identifier: GPL-3.0-or-later\n"
                "// Copyright (C) 2026 The vomra-tarn developers\n\n"
                "// Made by tools/truepeak/tpdesign %d %g %d %d %g: the taps of each halving,\n"
                "// nearest first.\n",
                half1, beta, half2, half3, cutoff);
    print("HALVES", windowed_sinc(half1, beta, cutoff));
    // The half-sample sequence holds what lies below half the sample rate,
    // a quarter of its own; the quarter-sample sequence an eighth of its.
    print("QUARTERS", flat_fit(half2, 0.25));
    print("EIGHTHS", flat_fit(half3, 0.125));
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A true-peak meter of its own, independent of the limiter's detector: the
// signal reconstructed at 16 points per sample by a 64-tap-a-point Kaiser
// windowed sinc (beta 9.5), in double precision. Its points fall short of a
// tone's crest by at most 1 - cos(pi / 32), 0.05 dB, at half the sample rate
// and by under 0.03 dB up to 0.45 of it.
#ifndef VOMRA_TOOLS_TPMETER_H
#define VOMRA_TOOLS_TPMETER_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace tpmeter {

constexpr int OVERSAMPLE = 16;
constexpr int HALF = 32; // taps on each side of a point

// Kaiser window of shape beta at x in [-1, 1].
inline double kaiser(double x, double beta)
{
    auto i0 = [](double v) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k) {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double r = 1.0 - x * x;
    return r <= 0.0 ? 0.0 : i0(beta * std::sqrt(r)) / i0(beta);
}

inline double sinc(double t)
{
    return t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
}

class Meter
{
public:
    Meter() : taps(OVERSAMPLE, std::vector<double>(2 * HALF))
    {
        for (int p = 0; p < OVERSAMPLE; ++p) {
            double sum = 0.0;
            for (int j = 0; j < 2 * HALF; ++j) {
                const double t = j - (HALF - 1) - static_cast<double>(p) / OVERSAMPLE;
                taps[p][j] = sinc(t) * kaiser(t / (HALF + 0.5), 9.5);
                sum += taps[p][j];
            }
            for (double &c : taps[p]) c /= sum; // unit gain at DC
        }
    }

    // The highest absolute value of x reconstructed between and at its
    // samples, silence assumed before and after.
    double peak(const float *x, int n) const
    {
        std::vector<float> pad(n + 4 * HALF, 0.0f);
        std::copy(x, x + n, pad.begin() + 2 * HALF);
        return peak_within(pad.data(), static_cast<int>(pad.size()), HALF, n + 3 * HALF);
    }

    // The same over the sample intervals that begin at from .. to - 1, the
    // samples around them taken from x: the meter then sees a cut-out as it
    // sits in a longer signal. Needs 31 samples before from and 32 after to.
    double peak_within(const float *x, int n, int from, int to) const
    {
        from = std::max(from, HALF - 1);
        to = std::min(to, n - HALF);
        double m = 0.0;
        for (int i = from; i < to; ++i) {
            const float *b = x + i - (HALF - 1);
            for (int p = 0; p < OVERSAMPLE; ++p) {
                double s = 0.0;
                for (int j = 0; j < 2 * HALF; ++j) s += taps[p][j] * b[j];
                m = std::max(m, std::fabs(s));
            }
        }
        return m;
    }

private:
    std::vector<std::vector<double>> taps;
};

inline double db(double x)
{
    return 20.0 * std::log10(x);
}

} // namespace tpmeter

#endif

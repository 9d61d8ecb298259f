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
#include <utility>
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
        // No point exceeds the largest sum of absolute taps times the
        // largest sample of its taps; a little over, for rounding.
        gain = 1.0;
        for (const auto &t : taps) {
            double sum = 0.0;
            for (double c : t) sum += std::fabs(c);
            gain = std::max(gain, sum * 1.0001);
        }
    }

    // The highest absolute value of x reconstructed between and at its
    // samples, silence assumed before and after.
    double peak(const float *x, int n) const
    {
        if (n <= 0) return 0.0;
        std::vector<float> pad(n + 4 * HALF, 0.0f);
        std::copy(x, x + n, pad.begin() + 2 * HALF);
        return peak_within(pad.data(), static_cast<int>(pad.size()), HALF, n + 3 * HALF);
    }

    // The same over the sample intervals that begin at from .. to - 1, the
    // samples around them taken from x: the meter then sees a cut-out as it
    // sits in a longer signal. Needs 31 samples before from and 32 after to.
    // Intervals are taken loudest first, and those whose samples cannot
    // reach the highest point so far are passed over: the result is the
    // same as taking them all.
    double peak_within(const float *x, int n, int from, int to) const
    {
        from = std::max(from, HALF - 1);
        to = std::min(to, n - HALF);
        std::vector<std::pair<float, int>> loud;
        for (int i = from; i < to; ++i) {
            float m = 0.0f;
            for (int j = i - (HALF - 1); j <= i + HALF; ++j) m = std::max(m, std::fabs(x[j]));
            loud.push_back({m, i});
        }
        std::sort(loud.begin(), loud.end(),
                  [](const std::pair<float, int> &a, const std::pair<float, int> &b) { return a.first > b.first; });
        double m = 0.0;
        for (const auto &l : loud) {
            if (l.first * gain <= m) break;
            for (int p = 0; p < OVERSAMPLE; ++p) m = std::max(m, std::fabs(point(x, l.second, p)));
        }
        return m;
    }

    // The signal p / OVERSAMPLE of a sample after x[i]. Needs the 31
    // samples before x[i] and the 32 after it.
    double point(const float *x, int i, int p) const
    {
        const float *b = x + i - (HALF - 1);
        double s = 0.0;
        for (int j = 0; j < 2 * HALF; ++j) s += taps[p][j] * b[j];
        return s;
    }

private:
    std::vector<std::vector<double>> taps;
    double gain;
};

inline double db(double x)
{
    return 20.0 * std::log10(x);
}

} // namespace tpmeter

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// What a limiter does to low notes and how fast it lets go after a burst,
// measured the same way by the tests and by tools/release/releasequality:
//   - THD+N of a steady sine that goes over the threshold: what is left of
//     the output once the best-fitting sine of the same frequency (and any
//     DC) is taken out, against that sine, in dB;
//   - the recovery after a 20 ms burst 12 dB over the threshold on a
//     -20 dBFS 1 kHz tone: the time from the burst's end until the gain
//     that the output shows stays within 1 dB, and within 0.1 dB, of unity.
#ifndef VOMRA_TESTS_SUPPORT_RELEASEMEASURE_H
#define VOMRA_TESTS_SUPPORT_RELEASEMEASURE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace vt_release {

using Signal = std::vector<std::vector<float>>; // [channel][frame]

constexpr double THRESHOLD_DB = -6.0;
// The tones run this long; THD+N is read over the second half, once every
// hold has seen several crests (15 cycles of 30 Hz).
constexpr double SINE_SECONDS = 1.0;
constexpr double TONE_HZ = 1000.0, TONE_DB = -20.0, BURST_OVER_DB = 12.0;
constexpr double BURST_AT_S = 0.1, BURST_S = 0.02, BURST_TAIL_S = 0.3;

inline double factor(double db)
{
    return std::pow(10.0, db / 20.0);
}

// A sine over_db over the threshold, from phase 0, on every channel.
inline Signal sine(double rate, double hz, double over_db, int channels = 2)
{
    const int n = static_cast<int>(SINE_SECONDS * rate);
    const double a = factor(THRESHOLD_DB + over_db), w = 2.0 * M_PI * hz / rate;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(a * std::sin(w * i));
    return Signal(channels, x);
}

// Where the burst ends, in frames of the input.
inline int burst_end(double rate)
{
    return static_cast<int>((BURST_AT_S + BURST_S) * rate);
}

// The tone, and 12 dB over the threshold for 20 ms in the same phase.
inline Signal burst(double rate, int channels = 2)
{
    const int n = static_cast<int>((BURST_AT_S + BURST_S + BURST_TAIL_S) * rate);
    const int from = static_cast<int>(BURST_AT_S * rate), to = burst_end(rate);
    const double quiet = factor(TONE_DB), loud = factor(THRESHOLD_DB + BURST_OVER_DB);
    const double w = 2.0 * M_PI * TONE_HZ / rate;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>((i >= from && i < to ? loud : quiet) * std::sin(w * i));
    return Signal(channels, x);
}

// THD+N of x, a sine of hz, over its second half, in dB. The sine and the
// DC are fitted by least squares, so the reading needs neither a window nor
// whole cycles; a float sine reads about -150 dB.
inline double thdn_db(const std::vector<float> &x, double rate, double hz)
{
    const int from = static_cast<int>(x.size() / 2), to = static_cast<int>(x.size());
    const double w = 2.0 * M_PI * hz / rate;
    // Normal equations of x ~ a sin + b cos + c.
    double m[3][4] = {};
    for (int i = from; i < to; ++i) {
        const double f[3] = {std::sin(w * i), std::cos(w * i), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += f[r] * f[c];
            m[r][3] += f[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double q = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c) m[r][c] -= q * m[p][c];
        }
    double k[3];
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    double fund = 0.0, rest = 0.0;
    for (int i = from; i < to; ++i) {
        const double s = k[0] * std::sin(w * i) + k[1] * std::cos(w * i);
        const double e = x[i] - s - k[2];
        fund += s * s;
        rest += e * e;
    }
    return 10.0 * std::log10(std::max(rest, 1e-300) / fund);
}

struct Recovery
{
    double to_1db_ms;   // back within 1 dB of unity, and stays
    double to_01db_ms;  // within 0.1 dB
    double lowest_db;   // the deepest gain during the burst
};

// The gain that out shows on in, late by delay frames, read where the tone
// is at least half its height; how long after the burst it stays below
// -1 dB and -0.1 dB. A gain still below at the end reads as the whole tail.
inline Recovery recovery(const std::vector<float> &in, const std::vector<float> &out, int delay,
                         double rate)
{
    const int end = burst_end(rate);
    const double half = 0.5 * factor(TONE_DB);
    int last1 = end, last01 = end;
    double lowest = 1.0;
    for (int i = static_cast<int>(BURST_AT_S * rate); i + delay < (int) out.size(); ++i) {
        if (std::fabs(in[i]) < half) continue;
        const double g = out[i + delay] / static_cast<double>(in[i]);
        lowest = std::min(lowest, g);
        if (i < end) continue;
        if (g < factor(-1.0)) last1 = i + 1;
        if (g < factor(-0.1)) last01 = i + 1;
    }
    return {1000.0 * (last1 - end) / rate, 1000.0 * (last01 - end) / rate,
            20.0 * std::log10(lowest)};
}

}  // namespace vt_release

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The signals that true peaks are measured on: tones low to near Nyquist
// with random phases, noise, a hard-clipped sine, a square-like wave and
// bursts from silence, each with a full-scale crest or about, so that an
// input gain takes them as far over a threshold as wanted.
#ifndef VOMRA_TOOLS_TPSIGNALS_H
#define VOMRA_TOOLS_TPSIGNALS_H

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tpsignals {

using Channels = std::vector<std::vector<float>>;

enum class Kind { TONE, WHITE, PINK, CLIPPED, SQUARE, TONE_BURST, SQUARE_BURST };

struct Signal
{
    const char *name;
    Kind kind;
    double hz;        // tones: the frequency, or
    double of_rate;   // a fraction of the sample rate, or 0
};

inline const std::vector<Signal> &all()
{
    static const std::vector<Signal> s = {
        {"tone 40 Hz", Kind::TONE, 40.0, 0.0},
        {"tone 997 Hz", Kind::TONE, 997.0, 0.0},
        {"tone fs/4 - 37.3 Hz", Kind::TONE, -37.3, 0.25},
        {"tone 20 kHz", Kind::TONE, 20000.0, 0.0},
        {"tone 0.45 fs", Kind::TONE, 0.0, 0.45},
        {"white noise", Kind::WHITE, 0.0, 0.0},
        {"pink noise", Kind::PINK, 0.0, 0.0},
        {"hard-clipped sine 997 Hz", Kind::CLIPPED, 997.0, 0.0},
        {"square-like 1503 Hz", Kind::SQUARE, 1503.0, 0.0},
        {"tone bursts from silence", Kind::TONE_BURST, 3001.0, 0.0},
        {"square bursts from silence", Kind::SQUARE_BURST, 0.0, 0.0},
    };
    return s;
}

// Paul Kellet's filter: white noise in, pink noise out.
class Pink
{
public:
    double next(double w)
    {
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return v * 0.05;
    }

private:
    double b[7] = {};
};

// One channel's value at frame i: phase is the channel's own random phase,
// gauss a fresh normal deviate (the noises use it).
inline double value(const Signal &s, double rate, int i, double phase, double gauss, Pink &pink)
{
    const double t = i / rate, w = 2.0 * M_PI * (s.hz + s.of_rate * rate);
    // Bursts: a quarter of a second of silence, then as long of the burst.
    const bool on = std::fmod(t, 0.5) >= 0.25;
    switch (s.kind) {
    case Kind::TONE: return 0.99 * std::sin(w * t + phase);
    case Kind::WHITE: return 0.25 * gauss;
    case Kind::PINK: return pink.next(gauss);
    case Kind::CLIPPED: return std::clamp(4.0 * std::sin(w * t + phase), -0.99, 0.99);
    case Kind::SQUARE: return 0.99 * std::tanh(30.0 * std::sin(w * t + phase));
    case Kind::TONE_BURST: return on ? 0.99 * std::cos(w * t) : 0.0;
    case Kind::SQUARE_BURST: return on ? ((i / 7) % 2 ? 0.99 : -0.99) : 0.0;
    }
    return 0.0;
}

// seconds of the signal on every channel, times gain_db, the same for the
// same seed. The steady signals fade in and all fade out over 10 ms, so
// that only the bursts start abruptly and nothing ends so.
inline Channels make(const Signal &s, double rate, int channels, double seconds, double gain_db,
                     unsigned seed = 1234)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const int n = static_cast<int>(seconds * rate), fade = static_cast<int>(0.01 * rate);
    const bool burst = s.kind == Kind::TONE_BURST || s.kind == Kind::SQUARE_BURST;
    const double gain = std::pow(10.0, gain_db / 20.0);
    Channels x(channels, std::vector<float>(n));
    for (int c = 0; c < channels; ++c) {
        const double p = phase(rng);
        Pink pink;
        for (int i = 0; i < n; ++i) {
            double v = gain * value(s, rate, i, p, gauss(rng), pink);
            const int edge = std::min(burst ? fade : i, n - 1 - i);
            if (edge < fade) v *= 0.5 - 0.5 * std::cos(M_PI * edge / fade);
            x[c][i] = static_cast<float>(v);
        }
    }
    return x;
}

}  // namespace tpsignals

#endif

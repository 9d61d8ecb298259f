// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The signals that the true-peak ceiling is held to, and what an output
// must show on the tests' own true-peak meter: signals whose peaks lie
// between the samples (tones up to 20 kHz at random phases, white and pink
// noise, hard-clipped sines, a sine clipped into a square and square-like
// waves, bursts from silence), at levels whose sample peaks reach about
// 0 dBFS.
#ifndef VOMRA_TESTS_SUPPORT_TPSIGNALS_H
#define VOMRA_TESTS_SUPPORT_TPSIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/truepeak/tpmeter.h"

namespace vt_tp {

using Signal = std::vector<std::vector<float>>; // [channel][frame]

enum Kind { TONE, WHITE, PINK, CLIPPED, CLIPPED_SQUARE, SQUARISH, BURST, SQUARE_BURST };

struct SignalKind
{
    const char *name;
    Kind kind;
    double freq; // Hz for tones; 0 means a quarter of the sample rate less 37.3 Hz
};

// Tones near fs/4 put their crests halfway between samples; near 20 kHz the
// samples at 44.1 and 48 kHz miss crests by up to 3 dB.
const SignalKind SIGNALS[] = {
    {"tone 20 Hz", TONE, 20.0},         {"tone 997 Hz", TONE, 997.0},
    {"tone 5 kHz", TONE, 5000.0},       {"tone near fs/4", TONE, 0.0},
    {"tone 15 kHz", TONE, 15000.0},     {"tone 19 kHz", TONE, 19000.0},
    {"tone 20 kHz", TONE, 20000.0},     {"white noise", WHITE, 0.0},
    {"pink noise", PINK, 0.0},          {"hard-clipped sine", CLIPPED, 997.0},
    {"clipped square", CLIPPED_SQUARE, 1201.0},
    {"square-like wave", SQUARISH, 1503.0}, {"sine burst from silence", BURST, 3001.0},
    {"square burst from silence", SQUARE_BURST, 0.0},
};

inline double sample_at(const SignalKind &k, double rate, int n, double phase,
                        std::mt19937 &gen, double pink[7])
{
    const double pi2 = 6.283185307179586;
    const double t = n / rate;
    const int frames_burst = static_cast<int>(rate * 0.1);
    const bool on = n >= frames_burst && n < 2 * frames_burst;
    std::normal_distribution<double> g(0.0, 1.0);
    switch (k.kind) {
    case TONE: {
        // Faded in over 10 ms: a tone that starts at full level is a burst.
        const double f = k.freq > 0.0 ? k.freq : rate / 4.0 - 37.3;
        return 0.99 * std::sin(pi2 * f * t + phase) * std::min(1.0, t / 0.01);
    }
    case WHITE: return std::max(-1.0, std::min(1.0, 0.25 * g(gen)));
    case PINK: {
        // Paul Kellet's filter: within 0.05 dB of 1/f from 10 Hz up.
        const double w = g(gen);
        pink[0] = 0.99886 * pink[0] + w * 0.0555179;
        pink[1] = 0.99332 * pink[1] + w * 0.0750759;
        pink[2] = 0.96900 * pink[2] + w * 0.1538520;
        pink[3] = 0.86650 * pink[3] + w * 0.3104856;
        pink[4] = 0.55000 * pink[4] + w * 0.5329522;
        pink[5] = -0.7616 * pink[5] - w * 0.0168980;
        const double v = pink[0] + pink[1] + pink[2] + pink[3] + pink[4] + pink[5] + pink[6] +
                         w * 0.5362;
        pink[6] = w * 0.115926;
        return std::max(-1.0, std::min(1.0, 0.05 * v));
    }
    case CLIPPED: return std::max(-0.99, std::min(0.99, 4.0 * std::sin(pi2 * k.freq * t + phase)));
    // A sine clipped into a square, whose edges fall anywhere between samples.
    case CLIPPED_SQUARE:
        return std::max(-0.99, std::min(0.99, 100.0 * std::sin(pi2 * k.freq * t + phase)));
    case SQUARISH: return 0.99 * std::tanh(30.0 * std::sin(pi2 * k.freq * t + phase));
    case BURST: return on ? 0.99 * std::cos(pi2 * k.freq * (t - frames_burst / rate)) : 0.0;
    case SQUARE_BURST: return on ? ((n / 7) % 2 ? 0.99 : -0.99) : 0.0;
    }
    return 0.0;
}

// `frames` frames of `channels` channels, each tone channel at its own
// random phase, each noise channel its own noise, scaled by gain_db.
inline Signal make(const SignalKind &k, double rate, int channels, int frames, double gain_db,
                   uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
    const double gain = std::pow(10.0, gain_db / 20.0);
    Signal s(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        const double ph = phase(gen);
        double pink[7] = {};
        for (int n = 0; n < frames; ++n)
            s[c][n] = static_cast<float>(gain * sample_at(k, rate, n, ph, gen, pink));
    }
    return s;
}

// Blocks of 64, of 256, or of irregular sizes from 1 to 700.
inline std::vector<int> blocks(int which, uint32_t seed)
{
    if (which == 0) return {64};
    if (which == 1) return {256};
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> len(1, 700);
    std::vector<int> b(97);
    for (int &x : b) x = len(gen);
    return b;
}

struct Peaks
{
    double true_db;   // of all channels, by the tests' meter
    double sample_db;
};

// The peaks of frames [from, to) of every channel, the meter seeing the
// samples around them as they are.
inline Peaks peaks(const Signal &s, int from, int to)
{
    static const tpmeter::Meter meter;
    double tp = 0.0, sp = 0.0;
    for (const auto &ch : s) {
        tp = std::max(tp, meter.peak_within(ch.data(), static_cast<int>(ch.size()), from, to));
        for (int i = from; i < to; ++i) sp = std::max(sp, static_cast<double>(std::fabs(ch[i])));
    }
    return {tpmeter::db(tp), tpmeter::db(sp)};
}

// The most needless reduction allowed on a signal: where the input went
// over, the output's true peak, once the signal has settled, comes within
// 0.25 dB of the threshold for tones below 15 kHz, within 0.5 dB for the
// rest (tones near half the sample rate, whose crests the detector reads a
// little high, and the broadband signals).
inline double needless_bound(const SignalKind &k, double rate)
{
    const double f = k.freq > 0.0 ? k.freq : rate / 4.0 - 37.3;
    const bool tonal = k.kind == TONE || k.kind == BURST;
    return tonal && f < 15000.0 ? 0.25 : 0.5;
}

// What the ceiling promises of an output, given the input's true peak:
// true and sample peak at most 0.05 dB over the threshold, and where the
// input went over, a true peak at most `needless_db` under the threshold
// once the signal has settled: `steady` is the output's true peak after its
// onset.
inline std::string faults(const Peaks &out, double steady_db, double in_true_db,
                          double threshold_db, double needless_db)
{
    std::ostringstream f;
    f.precision(4);
    if (out.true_db > threshold_db + 0.05)
        f << "true peak " << out.true_db - threshold_db << " dB over the threshold; ";
    if (out.sample_db > threshold_db + 0.05)
        f << "sample peak " << out.sample_db - threshold_db << " dB over the threshold; ";
    if (in_true_db > threshold_db && steady_db < threshold_db - needless_db)
        f << "true peak " << threshold_db - steady_db << " dB under the threshold; ";
    return f.str();
}

} // namespace vt_tp

#endif

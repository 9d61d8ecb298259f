// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak detector of the limiter: the signal of each channel
// reconstructed between its samples, at eight points per sample, by a
// 24-tap polyphase windowed-sinc interpolator, and the largest absolute
// value of those points over a chunk.
//
// Eight points a sample keep a tone's crest within 1 - cos(pi / 16), 0.17 dB,
// at half the sample rate and within 0.14 dB for 20 kHz at 44.1 kHz. The
// window is nearly rectangular (Kaiser, beta 1.5): its ripple reads content
// near half the sample rate a little high, which makes up for what lies
// beyond the taps, the part of white noise's peaks that 24 taps cannot see.
#ifndef VOMRA_ENGINE_TPINTERP_H
#define VOMRA_ENGINE_TPINTERP_H

class Tpinterp
{
public:
    static constexpr int MAX_CHANNELS = 16;
    static constexpr int PHASES = 8; // points per sample, the sample itself included
    static constexpr int PAIRS = PHASES / 2 - 1; // points that have a mirror, each pair once
    static constexpr int TAPS = 24; // samples each point is made of
    static constexpr int HALF = TAPS / 2;
    static constexpr int AHEAD = HALF; // samples after a point that it needs

    // Coefficients of the points 0 to 4 between two samples: point k lies
    // k/8 after tap HALF - 1. Point 8 - k is point k mirrored.
    static const float COEFS[PHASES / 2 + 1][TAPS];

    Tpinterp();
    ~Tpinterp();
    Tpinterp(const Tpinterp &) = delete;
    Tpinterp &operator=(const Tpinterp &) = delete;

    // Points that lag the input by `lag` samples (AHEAD or more), in chunks
    // of at most max_chunk samples. The history starts as silence.
    void setup(int channels, int lag, int max_chunk);
    void teardown();

    // Takes in the next k samples of every channel, x[c] for channel c, all
    // finite, and returns the largest absolute value of the signals over the
    // k sample intervals that begin lag samples before each of them. Where
    // that cannot exceed `needed`, a channel may give any value up to it
    // instead, and spares the work.
    float peak(const float *const *x, int k, float needed);

    int channel_count;
    int lag;
    int hist_len;          // samples kept from one chunk to the next
    int buf_len;           // length of each channel's buffer
    int fill;              // where the next chunk goes in the buffers
    float reach;           // no point exceeds reach times the largest sample of its taps
    // The coefficients folded, points 1 to 3 with their mirrors: the sums
    // (and twice point 4), then the differences; each four times over, one
    // a lane, so that the multiplications take them straight from memory.
    alignas(16) float even[PAIRS + 1][HALF][4];
    alignas(16) float odd[PAIRS][HALF][4];
    // Per channel: the samples so far, the last hist_len of them before
    // `fill`. Chunks go in one after the other; only when the buffer is
    // full does the history move back to its start.
    float *hist[MAX_CHANNELS];

private:
    // The peak of one channel's next k samples, put in at `at`.
    float channel_peak(float *at, const float *x, int k, float needed) const;
};

#endif

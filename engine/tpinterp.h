// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak detector of the limiter: the signal of each channel
// reconstructed between its samples, at eight points per sample, by a
// 24-tap polyphase windowed-sinc interpolator, and the largest absolute
// value of those points over a chunk.
//
// Eight points a sample keep a tone's crest within 1 - cos(pi / 16), 0.17 dB,
// at half the sample rate and within 0.14 dB for 20 kHz at 44.1 kHz. The
// window is nearly rectangular (Kaiser, beta 2): its ripple reads content
// near half the sample rate a little high (20 kHz at 44.1 kHz by up to
// 0.74 dB, low tones by 0.1 dB), which makes up for most of what lies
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
    static constexpr int COPY_RUN = 256;  // samples copied at a time
    static constexpr int COPY_LEAD = 64;  // copied at least this far past a chunk
    static constexpr int LANES = 8;       // point positions at a time, at most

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

    // Takes in the next k samples of every channel, data[c][at] to
    // data[c][at + k - 1] for channel c, of a block of `frames` samples whose
    // first is at 0, and returns the largest absolute value of the signals
    // over the k sample intervals that begin lag samples before each of them.
    // NaN and Inf are taken as silence. Where the peak cannot exceed
    // `needed`, a channel may give any value up to it instead, and spares
    // the work. Samples of the block after the chunk may be read before the
    // next call, so the caller must not change them.
    float peak(const float *const *data, int at, int frames, int k, float needed);

    int channel_count;
    int lag;
    int hist_len;          // samples kept from one chunk to the next
    int buf_len;           // length of each channel's buffer
    int fill;              // where the next chunk is in the buffers
    int ahead;             // samples of the block already copied from `fill` on
    float reach;           // no point exceeds reach times the largest sample of its taps
    int wide;              // 1: eight point positions at a time (AVX2), same bits
    // The coefficients folded, points 1 to 3 with their mirrors: the sums
    // (and twice point 4), then the differences; each four times over, one
    // a lane, so that the multiplications take them straight from memory.
    alignas(16) float even[PAIRS + 1][HALF][4];
    alignas(16) float odd[PAIRS][HALF][4];
    // Per channel: the samples so far, the last hist_len of them before
    // `fill`, and what has been copied of the block beyond. They are copied
    // in runs well ahead of their use: points read straight after the
    // copying would have to wait for its stores. Only when the buffer is
    // full does the history move back to its start.
    float *hist[MAX_CHANNELS];

private:
    // Copies at least `want` samples of the block from data[c][from] on,
    // more when it has them.
    void fetch(const float *const *data, int from, int frames, int want);
    // The peak of one channel's next k samples, from `at` in its buffer.
    float channel_peak(const float *at, int k, float needed) const;
};

#endif

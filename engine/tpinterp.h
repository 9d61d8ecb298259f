// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak detector of the limiter: the signal of each channel
// reconstructed between its samples at eight points per sample, and the
// largest absolute value of those points over a chunk.
//
// The points come in three halvings. The half-sample points come from 40
// samples, 20 on either side, through a Kaiser windowed sinc (beta 4, cut
// off at 0.508 of the sample rate): the long filter that sets how well the
// detector reads what lies near half the sample rate, white noise's rare
// highest peaks among it. Meters read that part differently; cut off a hair
// above half the rate, the detector sits between the tests' meter and
// ffmpeg's BS.1770 one. The quarter points
// come from 8 of the samples and half-sample points around them, and the
// eighths from 4 of the quarter-sample points: content below a quarter and
// an eighth of their rates, which short least-squares filters rebuild within
// a hair. 36 multiplications a point position in all, where one 40-tap
// filter for each of the seven points between two samples would need 140
// even with mirrored points sharing their taps. Steady tones up to 0.49 of
// the sample rate read at most 0.03 dB high; eight points a sample keep a
// tone's crest within 0.14 dB at 0.45 of the rate (20 kHz at 44.1 kHz).
// The half-sample points need 20 samples ahead, the eighths the quarter
// points of the next interval: the points lag 23 samples behind the input.
#ifndef VOMRA_ENGINE_TPINTERP_H
#define VOMRA_ENGINE_TPINTERP_H

class Tpinterp
{
public:
    static constexpr int MAX_CHANNELS = 16;
    static constexpr int PHASES = 8; // points per sample, the sample itself included
    static constexpr int HALF1 = 20; // samples on either side of a half-sample point
    static constexpr int HALF2 = 4;  // points on either side of a quarter point
    static constexpr int HALF3 = 2;  // points on either side of an eighth
    // Samples after an interval that its points need: the half-sample point
    // three samples on, for the quarter and eighth points.
    static constexpr int AHEAD = HALF1 + 3;
    static constexpr int COPY_RUN = 256; // samples copied at a time
    static constexpr int COPY_LEAD = 64; // copied at least this far past a chunk
    static constexpr int LANES = 8;      // point positions at a time, at most

    // The taps of each halving, nearest first: a half-sample point is
    // sum HALVES[j] (x[-j] + x[j + 1]), and so on.
    static const float HALVES[HALF1];
    static const float QUARTERS[HALF2];
    static const float EIGHTHS[HALF3];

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
    int buf_len;           // length of each channel's buffers
    int fill;              // where the next chunk is in the buffers
    int ahead;             // samples of the block already copied from `fill` on
    float reach;           // no point exceeds reach times the largest sample of its taps
    int wide;              // 1: eight point positions at a time (AVX2), same bits
    // The taps four times over, one a lane, so that the multiplications
    // take them straight from memory.
    alignas(16) float halves[HALF1][4];
    alignas(16) float quarters[HALF2][4];
    alignas(16) float eighths[HALF3][4];
    // Per channel: the samples so far, the last hist_len of them before
    // `fill`, and what has been copied of the block beyond. They are copied
    // in runs well ahead of their use: points read straight after the
    // copying would have to wait for its stores. Only when the buffer is
    // full does the history move back to its start.
    float *hist[MAX_CHANNELS];
    // Per channel, at the index of the sample before them: the half-sample
    // points and the quarter points after and before them (q1 at i + 1/4,
    // q3 at i + 3/4), made as far as mids_to and quarters_to. A spared chunk
    // makes none; the next chunk makes what it needs.
    float *mids[MAX_CHANNELS];
    float *q1[MAX_CHANNELS];
    float *q3[MAX_CHANNELS];
    int mids_to[MAX_CHANNELS];
    int quarters_to[MAX_CHANNELS];

private:
    // Copies at least `want` samples of the block from data[c][from] on,
    // more when it has them.
    void fetch(const float *const *data, int from, int frames, int want);
    // The peak of channel c's next k samples, after new samples of the
    // block were fetched if `fetched`.
    float channel_peak(int c, int k, float needed, bool fetched);
};

#endif

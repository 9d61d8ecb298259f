// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/tpinterp.h"

#include <algorithm>
#include <cstring>

// SSE2 names, through SIMDe as in the rest of the engine, so that every
// architecture computes the same bits.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "engine/tpcoefs.inc"

namespace {

// A point k and its mirror 8 - k come from the same taps read both ways:
// with a = x[j] + x[N - j] and d = x[j] - x[N - j] over the first half of
// the taps (N = TAPS - 1), their sum is s = sum (c[j] + c[N - j]) a and their
// difference t = sum (c[j] - c[N - j]) d, and the larger of their magnitudes
// is (|s| + |t|) / 2: half the work of taking each point on its own. The
// middle point 4 is its own mirror: 2|y4| = |2 sum c a|. Every result below
// is twice a magnitude, halved once at the end.
__m128 vabs(__m128 v)
{
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// Twice the peak of the points after the samples b[HALF - 1] to b[HALF + 2],
// one a lane.
inline __m128 peak4(const Tpinterp &f, const float *b)
{
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, t0 = s0, t1 = s0, t2 = s0;
    for (int j = 0; j < Tpinterp::HALF; ++j) {
        const __m128 lo = _mm_loadu_ps(b + j);
        const __m128 hi = _mm_loadu_ps(b + Tpinterp::TAPS - 1 - j);
        const __m128 a = _mm_add_ps(lo, hi);
        const __m128 d = _mm_sub_ps(lo, hi);
        s0 = _mm_add_ps(s0, _mm_mul_ps(a, _mm_set1_ps(f.even[0][j])));
        s1 = _mm_add_ps(s1, _mm_mul_ps(a, _mm_set1_ps(f.even[1][j])));
        s2 = _mm_add_ps(s2, _mm_mul_ps(a, _mm_set1_ps(f.even[2][j])));
        s3 = _mm_add_ps(s3, _mm_mul_ps(a, _mm_set1_ps(f.even[3][j])));
        t0 = _mm_add_ps(t0, _mm_mul_ps(d, _mm_set1_ps(f.odd[0][j])));
        t1 = _mm_add_ps(t1, _mm_mul_ps(d, _mm_set1_ps(f.odd[1][j])));
        t2 = _mm_add_ps(t2, _mm_mul_ps(d, _mm_set1_ps(f.odd[2][j])));
    }
    const __m128 raw = vabs(_mm_loadu_ps(b + Tpinterp::HALF - 1));
    __m128 m = _mm_add_ps(raw, raw);
    m = _mm_max_ps(m, _mm_add_ps(vabs(s0), vabs(t0)));
    m = _mm_max_ps(m, _mm_add_ps(vabs(s1), vabs(t1)));
    m = _mm_max_ps(m, _mm_add_ps(vabs(s2), vabs(t2)));
    return _mm_max_ps(m, vabs(s3));
}

float hmax(__m128 v)
{
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

} // namespace

Tpinterp::Tpinterp() : channel_count(0), lag(AHEAD), hist_len(0), even{}, odd{}, hist{} {}

Tpinterp::~Tpinterp()
{
    teardown();
}

void Tpinterp::setup(int channels, int lag_samples, int max_chunk)
{
    teardown();
    for (int j = 0; j < HALF; ++j) {
        for (int k = 0; k < 3; ++k) {
            even[k][j] = COEFS[k + 1][j] + COEFS[k + 1][TAPS - 1 - j];
            odd[k][j] = COEFS[k + 1][j] - COEFS[k + 1][TAPS - 1 - j];
        }
        even[3][j] = 2.0f * COEFS[4][j];
    }
    channel_count = std::min(channels, MAX_CHANNELS);
    lag = std::max(lag_samples, AHEAD);
    hist_len = lag + AHEAD - 1;
    // Room for the last four-sample step of a chunk: it reads three
    // samples past its last point.
    const int len = hist_len + max_chunk + 4;
    for (int c = 0; c < channel_count; ++c) hist[c] = new float[len]();
}

void Tpinterp::teardown()
{
    for (float *&h : hist) {
        delete[] h;
        h = nullptr;
    }
    channel_count = 0;
}

float Tpinterp::peak(int c, const float *x, int k)
{
    float *b = hist[c];
    std::memcpy(b + hist_len, x, sizeof(float) * k);
    // The taps of the points after sample i are b[i] .. b[i + TAPS - 1].
    __m128 m = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= k; i += 4) m = _mm_max_ps(m, peak4(*this, b + i));
    float p = hmax(m);
    if (i < k) {
        // Lanes past the chunk read samples not yet come: left out.
        alignas(16) float tail[4];
        _mm_store_ps(tail, peak4(*this, b + i));
        for (int q = 0; i + q < k; ++q) p = std::max(p, tail[q]);
    }
    std::memmove(b, b + k, sizeof(float) * hist_len);
    return 0.5f * p;
}

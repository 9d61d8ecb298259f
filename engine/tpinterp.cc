// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/tpinterp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// SSE2 names, through SIMDe as in the rest of the engine, so that every
// architecture computes the same bits.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "engine/tpcoefs.inc"

namespace {

__m128 vabs(__m128 v)
{
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// A point k and its mirror 8 - k come from the same taps read both ways:
// with a = x[j] + x[N - j] and d = x[j] - x[N - j] over the first half of
// the taps (N = TAPS - 1), their sum is s = sum (c[j] + c[N - j]) a and their
// difference t = sum (c[j] - c[N - j]) d, and the larger of their magnitudes
// is (|s| + |t|) / 2: half the work of taking each point on its own. The
// middle point 4 is its own mirror: 2|y4| = |2 sum c a|. Every result below
// is twice a magnitude, halved once at the end.
//
// Twice the peak of the points after the samples b[HALF - 1] to b[HALF + 2],
// one a lane.
inline __m128 peak4(const Tpinterp &f, const float *b)
{
    constexpr int P = Tpinterp::PAIRS;
    __m128 s[P + 1], t[P];
    for (int k = 0; k <= P; ++k) s[k] = _mm_setzero_ps();
    for (int k = 0; k < P; ++k) t[k] = _mm_setzero_ps();
    for (int j = 0; j < Tpinterp::HALF; ++j) {
        const __m128 lo = _mm_loadu_ps(b + j);
        const __m128 hi = _mm_loadu_ps(b + Tpinterp::TAPS - 1 - j);
        const __m128 a = _mm_add_ps(lo, hi);
        const __m128 d = _mm_sub_ps(lo, hi);
        for (int k = 0; k <= P; ++k)
            s[k] = _mm_add_ps(s[k], _mm_mul_ps(a, _mm_load_ps(f.even[k][j])));
        for (int k = 0; k < P; ++k)
            t[k] = _mm_add_ps(t[k], _mm_mul_ps(d, _mm_load_ps(f.odd[k][j])));
    }
    const __m128 raw = vabs(_mm_loadu_ps(b + Tpinterp::HALF - 1));
    __m128 m = _mm_max_ps(_mm_add_ps(raw, raw), vabs(s[P]));
    for (int k = 0; k < P; ++k) m = _mm_max_ps(m, _mm_add_ps(vabs(s[k]), vabs(t[k])));
    return m;
}

float hmax(__m128 v)
{
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

} // namespace

Tpinterp::Tpinterp()
    : channel_count(0), lag(AHEAD), hist_len(0), buf_len(0), fill(0), reach(0.0f), even{}, odd{},
      hist{}
{
}

Tpinterp::~Tpinterp()
{
    teardown();
}

void Tpinterp::setup(int channels, int lag_samples, int max_chunk)
{
    teardown();
    for (int j = 0; j < HALF; ++j) {
        for (int q = 0; q < 4; ++q) {
            for (int k = 0; k < PAIRS; ++k) {
                even[k][j][q] = COEFS[k + 1][j] + COEFS[k + 1][TAPS - 1 - j];
                odd[k][j][q] = COEFS[k + 1][j] - COEFS[k + 1][TAPS - 1 - j];
            }
            even[PAIRS][j][q] = 2.0f * COEFS[PHASES / 2][j];
        }
    }
    // The largest sum of absolute coefficients of any point, a little over
    // so that the rounding of the sums cannot pass it.
    reach = 1.0f;
    for (int k = 1; k <= PHASES / 2; ++k) {
        float sum = 0.0f;
        for (float c : COEFS[k]) sum += std::fabs(c);
        reach = std::max(reach, sum * 1.001f);
    }
    channel_count = std::min(channels, MAX_CHANNELS);
    lag = std::max(lag_samples, AHEAD);
    hist_len = lag + AHEAD - 1;
    // Room for many chunks, so that the history seldom moves, and for the
    // last four-sample step of a chunk, which reads three samples past its
    // last point.
    buf_len = hist_len + std::max(max_chunk, 1024) + 4;
    fill = hist_len;
    for (int c = 0; c < channel_count; ++c) hist[c] = new float[buf_len]();
}

void Tpinterp::teardown()
{
    for (float *&h : hist) {
        delete[] h;
        h = nullptr;
    }
    channel_count = 0;
}

float Tpinterp::peak(const float *const *x, int k, float needed)
{
    if (fill + k + 4 > buf_len) {
        for (int c = 0; c < channel_count; ++c)
            std::memmove(hist[c], hist[c] + fill - hist_len, sizeof(float) * hist_len);
        fill = hist_len;
    }
    float p = 0.0f;
    for (int c = 0; c < channel_count; ++c)
        p = std::max(p, channel_peak(hist[c] + fill, x[c], k, needed));
    fill += k;
    return p;
}

float Tpinterp::channel_peak(float *at, const float *x, int k, float needed) const
{
    std::memcpy(at, x, sizeof(float) * k);
    const float *b = at - hist_len;
    // Quiet stretches cost a scan of their taps.
    __m128 w = _mm_setzero_ps();
    int n = 0;
    for (; n + 4 <= hist_len + k; n += 4) w = _mm_max_ps(w, vabs(_mm_loadu_ps(b + n)));
    float most = hmax(w);
    for (; n < hist_len + k; ++n) most = std::max(most, std::fabs(b[n]));
    if (most * reach <= needed) return 0.0f;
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
    return 0.5f * p;
}

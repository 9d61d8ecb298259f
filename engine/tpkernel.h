// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak interpolator's arithmetic, written once for a vector type V
// of V::N lanes, one point position a lane: tpinterp.cc builds it with four
// lanes (SSE2 names, through SIMDe), tpinterp_avx2.cc with eight (AVX2).
// Each lane computes its points with the same operations in the same order
// whatever the width, so every path gives the same bits. Internal linkage,
// so that the copies built for different instruction sets stay apart.
#ifndef VOMRA_ENGINE_TPKERNEL_H
#define VOMRA_ENGINE_TPKERNEL_H

#include <algorithm>
#include <cmath>

#include "engine/tpinterp.h"

namespace {

// A point k and its mirror 8 - k come from the same taps read both ways:
// with a = x[j] + x[N - j] and d = x[j] - x[N - j] over the first half of
// the taps (N = TAPS - 1), their sum is s = sum (c[j] + c[N - j]) a and their
// difference t = sum (c[j] - c[N - j]) d, and the larger of their magnitudes
// is (|s| + |t|) / 2: half the work of taking each point on its own. The
// middle point 4 is its own mirror: 2|y4| = |2 sum c a|. Every result below
// is twice a magnitude, halved once at the end.
//
// Twice the peak of the points after the samples b[HALF - 1] to
// b[HALF - 2 + V::N], one a lane.
template <class V>
inline typename V::T peak_lanes(const Tpinterp &f, const float *b)
{
    using T = typename V::T;
    constexpr int P = Tpinterp::PAIRS;
    T s[P + 1], t[P];
    for (int k = 0; k <= P; ++k) s[k] = V::zero();
    for (int k = 0; k < P; ++k) t[k] = V::zero();
    for (int j = 0; j < Tpinterp::HALF; ++j) {
        const T lo = V::loadu(b + j);
        const T hi = V::loadu(b + Tpinterp::TAPS - 1 - j);
        const T a = V::add(lo, hi);
        const T d = V::sub(lo, hi);
        for (int k = 0; k <= P; ++k) s[k] = V::add(s[k], V::mul(a, V::coef(f.even[k][j])));
        for (int k = 0; k < P; ++k) t[k] = V::add(t[k], V::mul(d, V::coef(f.odd[k][j])));
    }
    const T raw = V::abs(V::loadu(b + Tpinterp::HALF - 1));
    T m = V::max(V::add(raw, raw), V::abs(s[P]));
    for (int k = 0; k < P; ++k) m = V::max(m, V::add(V::abs(s[k]), V::abs(t[k])));
    return m;
}

// The peak of one channel's next k samples, from `at` in its buffer.
template <class V>
float channel_peak_of(const Tpinterp &f, const float *at, int k, float needed)
{
    using T = typename V::T;
    constexpr int N = V::N;
    const float *b = at - f.hist_len;
    // Quiet stretches cost a scan of their taps.
    T w = V::zero();
    int n = 0;
    for (; n + N <= f.hist_len + k; n += N) w = V::max(w, V::abs(V::loadu(b + n)));
    float most = V::hmax(w);
    for (; n < f.hist_len + k; ++n) most = std::max(most, std::fabs(b[n]));
    if (most * f.reach <= needed) return 0.0f;
    // The taps of the points after sample i are b[i] .. b[i + TAPS - 1].
    T m = V::zero();
    int i = 0;
    for (; i + N <= k; i += N) m = V::max(m, peak_lanes<V>(f, b + i));
    float p = V::hmax(m);
    if (i < k) {
        // Lanes past the chunk read samples not yet come: left out.
        alignas(32) float tail[N];
        V::store(tail, peak_lanes<V>(f, b + i));
        for (int q = 0; i + q < k; ++q) p = std::max(p, tail[q]);
    }
    return 0.5f * p;
}

} // namespace

#endif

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

// The point halfway between two neighbours, from `half` pairs of taps at
// 1/2, 3/2, ... of the stage's spacing on either side: the farthest pair
// first, so that the small terms are summed before the large ones.
template <class V, int HALF, class Left, class Right>
inline typename V::T halving(const float (&c)[HALF][4], Left left, Right right)
{
    typename V::T s = V::zero();
    for (int j = HALF - 1; j >= 0; --j) s = V::add(s, V::mul(V::add(left(j), right(j)), V::coef(c[j])));
    return s;
}

// The buffers of one channel, at one position: the quarter-sample sequence
// w(u), u in quarters of a sample from the sample x[m], is x, q1, mid, q3.
struct Seq
{
    const float *x, *mid, *q1, *q3;

    const float *at(int u) const
    {
        const int i = u >= 0 ? u / 4 : -((3 - u) / 4);
        switch (u - 4 * i) {
        case 0: return x + i;
        case 1: return q1 + i;
        case 2: return mid + i;
        default: return q3 + i;
        }
    }
};

// Half-sample points after x[m] .. x[m + N - 1].
template <class V>
inline typename V::T mid_lanes(const Tpinterp &f, const float *x)
{
    return halving<V, Tpinterp::HALF1>(
        f.halves, [&](int j) { return V::loadu(x - j); }, [&](int j) { return V::loadu(x + 1 + j); });
}

// The quarter point at r / 4 (r = 1 or 3) after the samples of s, from the
// sequence of samples and half-sample points.
template <class V>
inline typename V::T quarter_lanes(const Tpinterp &f, const Seq &s, int r)
{
    return halving<V, Tpinterp::HALF2>(
        f.quarters, [&](int j) { return V::loadu(s.at(r - 1 - 2 * j)); },
        [&](int j) { return V::loadu(s.at(r + 1 + 2 * j)); });
}

// The largest absolute value of the eight points of each interval that
// begins at the samples of s.
template <class V>
inline typename V::T peak_lanes(const Tpinterp &f, const Seq &s)
{
    using T = typename V::T;
    T m = V::max(V::abs(V::loadu(s.x)), V::abs(V::loadu(s.mid)));
    m = V::max(m, V::max(V::abs(V::loadu(s.q1)), V::abs(V::loadu(s.q3))));
    for (int r = 0; r < 4; ++r) {
        const T e = halving<V, Tpinterp::HALF3>(
            f.eighths, [&](int j) { return V::loadu(s.at(r - j)); },
            [&](int j) { return V::loadu(s.at(r + 1 + j)); });
        m = V::max(m, V::abs(e));
    }
    return m;
}

// Makes channel c's half-sample points from `from` up to `to`, and its
// quarter points as far as those allow, where not made yet; `from` is the
// first that any chunk still needs, those made before it are not used. A vector beyond
// the end makes points of samples not yet come: they are made again when
// their samples have come.
template <class V>
void make_points(Tpinterp &f, int c, int from, int to)
{
    constexpr int N = V::N;
    const float *x = f.hist[c];
    float *mid = f.mids[c], *q1 = f.q1[c], *q3 = f.q3[c];
    int m = std::max(f.mids_to[c], from);
    // Four vectors at a time share each coefficient's load.
    for (; m + 3 * N < to; m += 4 * N) {
        using T = typename V::T;
        T s[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
        for (int j = Tpinterp::HALF1 - 1; j >= 0; --j) {
            const T cj = V::coef(f.halves[j]);
            for (int g = 0; g < 4; ++g)
                s[g] = V::add(s[g], V::mul(V::add(V::loadu(x + m + g * N - j), V::loadu(x + m + g * N + 1 + j)), cj));
        }
        for (int g = 0; g < 4; ++g) V::store(mid + m + g * N, s[g]);
    }
    for (; m < to; m += N) V::store(mid + m, mid_lanes<V>(f, x + m));
    f.mids_to[c] = std::max(f.mids_to[c], to);
    // A quarter point needs the half-sample points two on either side.
    const int qfrom = std::max(f.quarters_to[c], from + 2), qto = f.mids_to[c] - 2;
    for (int m = qfrom; m < qto; m += N) {
        const Seq s{x + m, mid + m, q1 + m, q3 + m};
        V::store(q1 + m, quarter_lanes<V>(f, s, 1));
        V::store(q3 + m, quarter_lanes<V>(f, s, 3));
    }
    f.quarters_to[c] = std::max(f.quarters_to[c], qto);
}

// The largest absolute value of channel c's samples [from, to).
template <class V>
float most_of(const Tpinterp &f, int c, int from, int to)
{
    constexpr int N = V::N;
    const float *b = f.hist[c];
    typename V::T w = V::zero();
    int n = from;
    for (; n + N <= to; n += N) w = V::max(w, V::abs(V::loadu(b + n)));
    float most = V::hmax(w);
    for (; n < to; ++n) most = std::max(most, std::fabs(b[n]));
    return most;
}

// Once samples have been copied, the points that they allow, made well
// before the eighths read them: read straight after they were stored, they
// would have to wait for the stores. Where none of the samples they are
// made of could give a point over `needed`, they are left for later.
template <class V>
void make_ahead_of(Tpinterp &f, int c, float needed)
{
    // From the points that the next chunk needs first.
    const int from = f.fill - f.lag - 3;
    const int to = f.fill + f.ahead - Tpinterp::HALF1;
    const int start = std::max(f.mids_to[c], from);
    if (to <= start) return;
    if (most_of<V>(f, c, start - Tpinterp::HALF1 + 1, f.fill + f.ahead) * f.reach <= needed) return;
    make_points<V>(f, c, from, to);
}

// The peak of channel c's intervals [from, from + k), which begin lag
// samples before the chunk's samples in the buffers; after new samples have
// been copied (fetched), first the points that they allow.
template <class V>
float channel_peak_of(Tpinterp &f, int c, int k, float needed, bool fetched)
{
    if (fetched) make_ahead_of<V>(f, c, needed);
    using T = typename V::T;
    constexpr int N = V::N;
    const int from = f.fill - f.lag, to = from + k;
    // Quiet stretches cost a scan of the samples that their points are made of.
    if (most_of<V>(f, c, f.fill - f.hist_len, f.fill + k) * f.reach <= needed) return 0.0f;
    // The eighths need the quarter points of the intervals before and
    // after, and those the half-sample points two on either side: made
    // ahead, unless left for later.
    make_points<V>(f, c, from - 3, to + 3);
    const float *x = f.hist[c], *mid = f.mids[c], *q1 = f.q1[c], *q3 = f.q3[c];
    T best = V::zero();
    int m = from;
    for (; m + N <= to; m += N) best = V::max(best, peak_lanes<V>(f, Seq{x + m, mid + m, q1 + m, q3 + m}));
    float p = V::hmax(best);
    if (m < to) {
        // Lanes past the chunk read points not yet made: left out.
        alignas(32) float tail[N];
        V::store(tail, peak_lanes<V>(f, Seq{x + m, mid + m, q1 + m, q3 + m}));
        for (int q = 0; m + q < to; ++q) p = std::max(p, tail[q]);
    }
    return p;
}

} // namespace

#endif

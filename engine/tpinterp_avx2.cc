// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The true-peak interpolator's AVX2 path (x86-64, -mavx2 without -mfma):
// the points of eight sample positions at a time, each lane with the
// operations of the four-lane path.
#include <immintrin.h>

#include "engine/paths.h"
#include "engine/tpkernel.h"

namespace {

struct V8
{
    using T = __m256;
    static constexpr int N = 8;
    static T zero() { return _mm256_setzero_ps(); }
    static T loadu(const float *p) { return _mm256_loadu_ps(p); }
    // The coefficients are kept four times over; one copy is enough here.
    static T coef(const float *four) { return _mm256_broadcast_ss(four); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T max(T a, T b) { return _mm256_max_ps(a, b); }
    static T abs(T v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
    static void store(float *p, T v) { _mm256_storeu_ps(p, v); }
    static float hmax(T v)
    {
        __m128 h = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(h);
    }
};

} // namespace

float vt_paths::channel_peak_avx2(Tpinterp &f, int c, int k, float needed, bool fetched)
{
    return channel_peak_of<V8>(f, c, k, needed, fetched);
}

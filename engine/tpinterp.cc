// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/tpinterp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// SSE2 names, through SIMDe as in the rest of the engine, so that every
// architecture computes the same bits.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "engine/tpcoefs.inc"

#include "engine/paths.h"
#include "engine/tpkernel.h"

namespace {

__m128 vabs(__m128 v)
{
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// Four lanes, for the narrow path.
struct V4
{
    using T = __m128;
    static constexpr int N = 4;
    static T zero() { return _mm_setzero_ps(); }
    static T loadu(const float *p) { return _mm_loadu_ps(p); }
    static T coef(const float *four) { return _mm_load_ps(four); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }
    static T max(T a, T b) { return _mm_max_ps(a, b); }
    static T abs(T v) { return vabs(v); }
    static void store(float *p, T v) { _mm_storeu_ps(p, v); }
    static float hmax(T v)
    {
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(v);
    }
};

} // namespace

Tpinterp::Tpinterp()
    : channel_count(0), lag(AHEAD), hist_len(0), buf_len(0), fill(0), ahead(0), reach(0.0f),
      wide(0), even{}, odd{}, hist{}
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
    // Room for a run of copies ahead of a chunk of max_chunk, so that the
    // history seldom moves, and for the last step of a chunk, which reads up
    // to LANES - 1 samples past its last point.
    buf_len = hist_len + max_chunk + COPY_RUN + LANES + 1024;
    fill = hist_len;
    ahead = 0;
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

float Tpinterp::peak(const float *const *data, int at, int frames, int k, float needed)
{
    if (at == 0) ahead = 0; // a new block: nothing of it copied yet
    if (ahead < k + COPY_LEAD) fetch(data, at + ahead, frames, k - ahead);
    float p = 0.0f;
    for (int c = 0; c < channel_count; ++c)
        p = std::max(p, channel_peak(hist[c] + fill, k, needed));
    fill += k;
    ahead -= k;
    return p;
}

void Tpinterp::fetch(const float *const *data, int from, int frames, int want)
{
    const int n = std::min(std::max(want, COPY_RUN), frames - from);
    if (fill + ahead + n + LANES > buf_len) {
        for (int c = 0; c < channel_count; ++c)
            std::memmove(hist[c], hist[c] + fill - hist_len, sizeof(float) * (hist_len + ahead));
        fill = hist_len;
    }
    const __m128 fmax = _mm_set1_ps(FLT_MAX);
    for (int c = 0; c < channel_count; ++c) {
        const float *src = data[c] + from;
        float *dst = hist[c] + fill + ahead;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 x = _mm_loadu_ps(src + i);
            _mm_storeu_ps(dst + i, _mm_and_ps(x, _mm_cmple_ps(vabs(x), fmax)));
        }
        for (; i < n; ++i) dst[i] = std::fabs(src[i]) <= FLT_MAX ? src[i] : 0.0f;
    }
    ahead += n;
}

float Tpinterp::channel_peak(const float *at, int k, float needed) const
{
#if VT_HAVE_AVX2_PATH
    if (wide) return vt_paths::channel_peak_avx2(*this, at, k, needed);
#endif
    return channel_peak_of<V4>(*this, at, k, needed);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/tpinterp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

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
      wide(0), halves{}, quarters{}, eighths{}, hist{}, mids{}, q1{}, q3{}, mids_to{},
      quarters_to{}
{
}

Tpinterp::~Tpinterp()
{
    teardown();
}

namespace {

// The largest sum of the absolute weights that any point gives the samples,
// through the three halvings, in double precision.
double largest_gain()
{
    constexpr int H1 = Tpinterp::HALF1, SPAN = 2 * Tpinterp::AHEAD + 2;
    double worst = 1.0;
    // Weights of the half-sample, quarter and eighth points of the interval
    // that begins at sample o, one sample x[o + d] at a time.
    std::vector<double> sums(7, 0.0);
    for (int d = -SPAN; d <= SPAN; ++d) {
        auto x = [&](int i) { return i == d ? 1.0 : 0.0; };
        auto mid = [&](int i) {
            double s = 0.0;
            for (int j = 0; j < H1; ++j) s += Tpinterp::HALVES[j] * (x(i - j) + x(i + 1 + j));
            return s;
        };
        // w(u): the quarter-sample sequence, u in quarters from sample 0.
        std::function<double(int)> w = [&](int u) -> double {
            const int i = u >= 0 ? u / 4 : -((3 - u) / 4);
            const int r = u - 4 * i;
            if (r == 0) return x(i);
            if (r == 2) return mid(i);
            double s = 0.0;
            for (int j = 0; j < Tpinterp::HALF2; ++j)
                s += Tpinterp::QUARTERS[j] * (w(4 * i + r - 1 - 2 * j) + w(4 * i + r + 1 + 2 * j));
            return s;
        };
        sums[0] += std::fabs(w(1));
        sums[1] += std::fabs(w(2));
        sums[2] += std::fabs(w(3));
        for (int r = 0; r < 4; ++r) {
            double e = 0.0;
            for (int j = 0; j < Tpinterp::HALF3; ++j) e += Tpinterp::EIGHTHS[j] * (w(r - j) + w(r + 1 + j));
            sums[3 + r] += std::fabs(e);
        }
    }
    for (double s : sums) worst = std::max(worst, s);
    return worst;
}

} // namespace

void Tpinterp::setup(int channels, int lag_samples, int max_chunk)
{
    teardown();
    for (int q = 0; q < 4; ++q) {
        for (int j = 0; j < HALF1; ++j) halves[j][q] = HALVES[j];
        for (int j = 0; j < HALF2; ++j) quarters[j][q] = QUARTERS[j];
        for (int j = 0; j < HALF3; ++j) eighths[j][q] = EIGHTHS[j];
    }
    // A little over, so that the rounding of the sums cannot pass it.
    reach = static_cast<float>(largest_gain() * 1.001);
    channel_count = std::min(channels, MAX_CHANNELS);
    lag = std::max(lag_samples, AHEAD);
    hist_len = lag + AHEAD - 1;
    // Room for a run of copies ahead of a chunk of max_chunk, so that the
    // history seldom moves, and for the last step of a chunk, which reads and
    // writes up to LANES - 1 points past its last.
    buf_len = hist_len + max_chunk + COPY_RUN + LANES + 1024;
    fill = hist_len;
    ahead = 0;
    for (int c = 0; c < channel_count; ++c) {
        hist[c] = new float[buf_len]();
        mids[c] = new float[buf_len]();
        q1[c] = new float[buf_len]();
        q3[c] = new float[buf_len]();
        // None made yet: the first chunk makes what it needs.
        mids_to[c] = quarters_to[c] = 0;
    }
}

void Tpinterp::teardown()
{
    for (float **bufs : {hist, mids, q1, q3}) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            delete[] bufs[c];
            bufs[c] = nullptr;
        }
    }
    channel_count = 0;
}

float Tpinterp::peak(const float *const *data, int at, int frames, int k, float needed)
{
    if (at == 0) ahead = 0; // a new block: nothing of it copied yet
    const bool fetched = ahead < k + COPY_LEAD;
    if (fetched) fetch(data, at + ahead, frames, k - ahead);
    float p = 0.0f;
    for (int c = 0; c < channel_count; ++c) p = std::max(p, channel_peak(c, k, needed, fetched));
    fill += k;
    ahead -= k;
    return p;
}

void Tpinterp::fetch(const float *const *data, int from, int frames, int want)
{
    const int n = std::min(std::max(want, COPY_RUN), frames - from);
    if (fill + ahead + n + LANES > buf_len) {
        const int shift = fill - hist_len;
        for (int c = 0; c < channel_count; ++c) {
            for (float *b : {hist[c], mids[c], q1[c], q3[c]})
                std::memmove(b, b + shift, sizeof(float) * (hist_len + ahead));
            mids_to[c] -= shift;
            quarters_to[c] -= shift;
        }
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

float Tpinterp::channel_peak(int c, int k, float needed, bool fetched)
{
#if VT_HAVE_AVX2_PATH
    if (wide) return vt_paths::channel_peak_avx2(*this, c, k, needed, fetched);
#endif
    return channel_peak_of<V4>(*this, c, k, needed, fetched);
}

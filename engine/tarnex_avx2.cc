// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The engine's AVX2 path, built only for x86-64, with -mavx2 and without
// -mfma (so that no multiply-add can be fused). Tarnex::setup() takes it
// where the processor has AVX2. From 5 channels on, the channels are spread
// over eight lanes instead of four: one vector a sample holds eight channels,
// whose low-pass recurrences run side by side with exactly the operations of
// the four-lane path. Up to 4 channels the lanes are those of the narrow
// path, as it builds them: their AVX forms measured slower.
#include <immintrin.h>

#include "engine/lanes.h"
#include "engine/paths.h"

namespace {

__m256 abs_mask8()
{
    return _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
}

__m128 fold(__m256 v)
{
    return _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// The per-channel work of 5 to 16 channels: NG vectors of eight lanes, one
// channel a lane, LAST channels in the last vector. Only the channels in use
// touch memory; the lanes beyond them copy the last channel's samples and do
// its work once more on the same values, which changes nothing.
//
// A step of four samples takes the gain stage's output of one chunk (line
// load, gain, buffer store) and the detector of the next (buffer load, line
// store, low-pass step, both peaks), four samples of a channel at a time as
// on the four-lane path; each channel's loads come before its stores. The
// four samples of channel q and of channel q + 4 make one vector, and an
// in-lane transpose of four such vectors gives one vector a sample. (Steps
// of eight samples, with 8 x 8 transposes, measured slower.)
template <int NG, int LAST>
struct Lanes8
{
    static constexpr int CH = 8 * (NG - 1) + LAST; // channels in use

    float *buf[CH];
    float *line[CH];
    __m256 z[NG], z0[NG]; // low-pass states, now and at the chunk's start
    __m256 pf, pl;        // peaks of the detector's chunk
    __m256 coef;

    Lanes8(const Tarnex &e, float *const *data) : coef(_mm256_set1_ps(e.lp_coef))
    {
        alignas(32) float zb[8 * NG];
        for (int c = 0; c < 8 * NG; ++c) zb[c] = e.lp_state[std::min(c, CH - 1)];
        for (int c = 0; c < CH; ++c) {
            buf[c] = data[c];
            line[c] = e.delay_lines[c];
        }
        for (int g = 0; g < NG; ++g) z[g] = _mm256_load_ps(zb + 8 * g);
    }

    void store(Tarnex &e) const
    {
        alignas(32) float zb[8 * NG];
        for (int g = 0; g < NG; ++g) _mm256_store_ps(zb + 8 * g, z[g]);
        for (int c = 0; c < CH; ++c) e.lp_state[c] = zb[c];
    }

    VT_INLINE void begin()
    {
        pf = pl = _mm256_setzero_ps();
        for (int g = 0; g < NG; ++g) z0[g] = z[g];
    }

    // The low-pass step of vector g; returns the absolute new states.
    VT_INLINE __m256 lowpass(int g, __m256 x)
    {
        const __m256 tiny = _mm256_set1_ps(1e-20f);
        z[g] = _mm256_add_ps(_mm256_add_ps(z[g], tiny), _mm256_mul_ps(_mm256_sub_ps(x, z[g]), coef));
        return _mm256_and_ps(z[g], abs_mask8());
    }

    template <bool SAFE>
    static VT_INLINE __m128 load(const float *p)
    {
        const __m128 x = _mm_loadu_ps(p);
        if (!SAFE) return x;
        const __m128 fmax = _mm_set1_ps(FLT_MAX);
        return _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, abs_mask()), fmax));
    }

    // Samples i to i + 3 of vector G: the output if OUT, the detector if DET.
    template <int G, bool OUT, bool DET, bool SAFE>
    VT_INLINE void group4(const Pos &p, int i, __m128 gain)
    {
        constexpr int R = G < NG - 1 ? 8 : LAST; // channels in use in this vector
        __m128 x[8];
        for (int q = 0; q < R; ++q) {
            float *b = buf[8 * G + q], *l = line[8 * G + q];
            __m128 y = _mm_setzero_ps();
            if (OUT) y = _mm_loadu_ps(l + p.out_at + i);
            if (DET) x[q] = load<SAFE>(b + p.det_in + i);
            if (OUT) _mm_storeu_ps(b + p.out_in + i, _mm_mul_ps(y, gain));
            if (DET) _mm_storeu_ps(l + p.det_at + i, x[q]);
        }
        if (!DET) return;
        for (int q = R; q < 8; ++q) x[q] = x[R - 1];
        __m256 v[4];
        for (int q = 0; q < 4; ++q) v[q] = _mm256_set_m128(x[q + 4], x[q]);
        const __m256 absm = abs_mask8();
        const __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_and_ps(v[0], absm), _mm256_and_ps(v[1], absm)),
                                       _mm256_max_ps(_mm256_and_ps(v[2], absm), _mm256_and_ps(v[3], absm)));
        pf = _mm256_max_ps(pf, m);
        const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
        const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
        const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
        const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
        const __m256 l0 = lowpass(G, _mm256_shuffle_ps(t0, t2, 0x44));
        const __m256 l1 = lowpass(G, _mm256_shuffle_ps(t0, t2, 0xee));
        const __m256 l2 = lowpass(G, _mm256_shuffle_ps(t1, t3, 0x44));
        const __m256 l3 = lowpass(G, _mm256_shuffle_ps(t1, t3, 0xee));
        pl = _mm256_max_ps(pl, _mm256_max_ps(_mm256_max_ps(l0, l1), _mm256_max_ps(l2, l3)));
    }

    template <bool OUT, bool DET, bool SAFE>
    VT_INLINE void step4(const Pos &p, int i, __m128 gain)
    {
        group4<0, OUT, DET, SAFE>(p, i, gain);
        if constexpr (NG > 1) group4<1, OUT, DET, SAFE>(p, i, gain);
    }

    VT_INLINE void out1(const Pos &p, int i, float gain)
    {
        for (int c = 0; c < CH; ++c) buf[c][p.out_in + i] = line[c][p.out_at + i] * gain;
    }

    // The detector of sample i for the channels of vector G.
    template <int G, bool SAFE>
    VT_INLINE void det1(const Pos &p, int i)
    {
        constexpr int R = G < NG - 1 ? 8 : LAST;
        alignas(32) float xb[8];
        for (int q = 0; q < R; ++q) {
            const float x = buf[8 * G + q][p.det_in + i];
            xb[q] = SAFE && !(std::fabs(x) <= FLT_MAX) ? 0.0f : x;
            line[8 * G + q][p.det_at + i] = xb[q];
        }
        for (int q = R; q < 8; ++q) xb[q] = xb[R - 1];
        const __m256 x = _mm256_load_ps(xb);
        pf = _mm256_max_ps(pf, _mm256_and_ps(x, abs_mask8()));
        pl = _mm256_max_ps(pl, lowpass(G, x));
    }

    template <bool SAFE>
    VT_INLINE void det_span(const Pos &p, int from, int to)
    {
        int i = from;
        for (; i + 4 <= to; i += 4) step4<false, true, SAFE>(p, i, _mm_setzero_ps());
        for (; i < to; ++i) {
            det1<0, SAFE>(p, i);
            if constexpr (NG > 1) det1<1, SAFE>(p, i);
        }
    }

    // Ends the detector's chunk of k samples, redoing it if it held NaN or Inf.
    void finish(const Pos &p, int k)
    {
        int finite = 0xff;
        for (int g = 0; g < NG; ++g) {
            const __m256 d = _mm256_sub_ps(z[g], z[g]); // NaN unless finite
            finite &= _mm256_movemask_ps(_mm256_cmp_ps(d, d, _CMP_ORD_Q));
        }
        if (finite == 0xff) return;
        for (int g = 0; g < NG; ++g) z[g] = z0[g];
        pf = pl = _mm256_setzero_ps();
        det_span<true>(p, 0, k);
    }

    __m128 full_peak() const { return fold(pf); }
    __m128 low_peak() const { return fold(pl); }
};

} // namespace

void vt_paths::run_avx2(Tarnex &e, int frames, float *const *data)
{
    switch (std::max(e.channel_count, 0)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: run_sse2(e, frames, data); break;
    case 5: run_with<Lanes8<1, 5>>(e, frames, data); break;
    case 6: run_with<Lanes8<1, 6>>(e, frames, data); break;
    case 7: run_with<Lanes8<1, 7>>(e, frames, data); break;
    case 8: run_with<Lanes8<1, 8>>(e, frames, data); break;
    case 9: run_with<Lanes8<2, 1>>(e, frames, data); break;
    case 10: run_with<Lanes8<2, 2>>(e, frames, data); break;
    case 11: run_with<Lanes8<2, 3>>(e, frames, data); break;
    case 12: run_with<Lanes8<2, 4>>(e, frames, data); break;
    case 13: run_with<Lanes8<2, 5>>(e, frames, data); break;
    case 14: run_with<Lanes8<2, 6>>(e, frames, data); break;
    case 15: run_with<Lanes8<2, 7>>(e, frames, data); break;
    default: run_with<Lanes8<2, 8>>(e, frames, data); break;
    }
}

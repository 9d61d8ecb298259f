// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The vector work of Tarnex::run, compiled once for each instruction set the
// engine has a path for: SSE2 in tarnex.cc, AVX2 in tarnex_avx2.cc. All of it
// has internal linkage, so that a copy built for one instruction set can
// never stand in at link time for the copy of another.
//
// Every float operation below keeps the order of the plain per-channel,
// per-sample algorithm, so results are bit-identical to it on every path.
// The vector code only spreads channels, and the two smoothers, over lanes.
// The peaks and gains are free of NaN and of -0 (a chunk with NaN or Inf is
// redone with those samples as silence), so the order in which max and min
// combine them does not change the value.
#ifndef VOMRA_ENGINE_LANES_H
#define VOMRA_ENGINE_LANES_H

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

// SSE2 names everywhere: SIMDe passes them straight to SSE2 (or its VEX
// forms under -mavx2) on x86-64 and maps them to NEON or plain C elsewhere,
// with x86's NaN semantics kept (no SIMDE_FAST_NANS), so every architecture
// computes the same bits.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "engine/tarnex.h"

namespace {

// The step helpers must melt into the loops that call them, so that the
// running vectors stay in registers across a chunk.
#define VT_INLINE inline __attribute__((always_inline))

constexpr auto relaxed = std::memory_order_relaxed;
// The true-peak detector's peaks are taken 0.2 dB higher, 10^(0.2 / 20): meters
// differ by as much on what lies near half the sample rate (white noise's
// highest peaks by the tests' meter and by ffmpeg's BS.1770 one).
constexpr float TP_MARGIN = 1.023293f;

__m128 abs_mask()
{
    return _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
}

float hmax(__m128 v)
{
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

float hmin(__m128 v)
{
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

// Where the two chunks of a step lie: the output's chunk (its offset in the
// buffers, its position in the lines) and the detector's chunk.
struct Pos
{
    int out_in;
    int out_at;
    int det_in;
    int det_at;
};

// The per-channel work, with the channels spread over the lanes of NG
// vectors, one channel per lane, so that the low-pass recurrences of all
// channels run side by side. LAST is the number of channels in the last
// vector; with 1 or 2 channels the lanes repeat them (0 0 0 0, 0 1 0 1),
// which the loads build with shuffles. With LAST = 4, lanes beyond the
// channels in use repeat the last channel, all in the last vector: they do
// that channel's work once more, on the same values, which changes nothing.
//
// A step of four samples takes the gain stage's output of one chunk (line
// load, gain, buffer store) and the detector of the next (buffer load, line
// store, low-pass step, both peaks). Each vector's loads come before its
// stores, so a repeated lane reads what the first one read. Where a line is
// only delay_len + sub_len long, the detector writes the slots that the
// output has just read in the same step, and never one it has still to read.
//
// A broken upstream client can send NaN or Inf. SAFE takes such samples as
// silence, so that they cannot poison the low-pass state. A chunk runs
// without it first, and again with it if a low-pass state ends up not finite,
// which means the chunk held such a sample: once not finite, it stays so.
template <int NG, int LAST>
struct Lanes
{
    static constexpr int NV = NG > 0 ? NG : 1;
    static constexpr int SHORT = NG == 1 && LAST < 4; // 1 or 2 channels

    float *buf[4 * NV];
    float *line[4 * NV];
    __m128 z[NV], z0[NV]; // low-pass states, now and at the chunk's start
    __m128 pf, pl;        // peaks of the detector's chunk
    __m128 coef;

    Lanes(const Tarnex &e, float *const *data);
    void store(Tarnex &e) const;
    void begin();
    __m128 lowpass(int g, __m128 x);
    template <bool SAFE> static __m128 load(const float *p);
    template <bool OUT, bool DET, bool SAFE>
    void vec4(int g, const Pos &p, int i, __m128 gain, __m128 *a);
    template <bool OUT, bool DET, bool SAFE> void step4(const Pos &p, int i, __m128 gain);
    void out1(const Pos &p, int i, float gain);
    template <bool SAFE> void det1(int g, const Pos &p, int i);
    template <bool SAFE> void det_span(const Pos &p, int from, int to);
    void finish(const Pos &p, int k);
    __m128 full_peak() const { return pf; }
    __m128 low_peak() const { return pl; }
};

template <int NG, int LAST>
Lanes<NG, LAST>::Lanes(const Tarnex &e, float *const *data) : coef(_mm_set1_ps(e.lp_coef))
{
    alignas(16) float zb[4 * NV];
    for (int c = 0; c < 4 * NG; ++c) {
        const int d = SHORT ? c % LAST : std::min(c, e.channel_count - 1);
        buf[c] = data[d];
        line[c] = e.delay_lines[d];
        zb[c] = e.lp_state[d];
    }
    for (int g = 0; g < NG; ++g) z[g] = _mm_load_ps(zb + 4 * g);
}

template <int NG, int LAST>
VT_INLINE void Lanes<NG, LAST>::store(Tarnex &e) const
{
    alignas(16) float zb[4 * NV];
    for (int g = 0; g < NG; ++g) _mm_store_ps(zb + 4 * g, z[g]);
    for (int c = 0; c < e.channel_count; ++c) e.lp_state[c] = zb[c];
}

template <int NG, int LAST>
VT_INLINE void Lanes<NG, LAST>::begin()
{
    pf = pl = _mm_setzero_ps();
    for (int g = 0; g < NG; ++g) z0[g] = z[g];
}

// The low-pass step of vector g; returns the absolute new states.
template <int NG, int LAST>
VT_INLINE __m128 Lanes<NG, LAST>::lowpass(int g, __m128 x)
{
    const __m128 tiny = _mm_set1_ps(1e-20f);
    z[g] = _mm_add_ps(_mm_add_ps(z[g], tiny), _mm_mul_ps(_mm_sub_ps(x, z[g]), coef));
    return _mm_and_ps(z[g], abs_mask());
}

template <int NG, int LAST>
template <bool SAFE>
VT_INLINE __m128 Lanes<NG, LAST>::load(const float *p)
{
    const __m128 x = _mm_loadu_ps(p);
    if (!SAFE) return x;
    const __m128 fmax = _mm_set1_ps(FLT_MAX);
    return _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, abs_mask()), fmax));
}

// Samples i to i + 3 of vector g: the output if OUT, and if DET the
// detector's loads, line stores and full peak, leaving in a one vector per
// sample, with the channels in its lanes.
template <int NG, int LAST>
template <bool OUT, bool DET, bool SAFE>
VT_INLINE void Lanes<NG, LAST>::vec4(int g, const Pos &p, int i, __m128 gain, __m128 *a)
{
    constexpr int N = SHORT ? LAST : 4; // buffers to touch
    const __m128 absm = abs_mask();
    float *b[N], *l[N];
    __m128 y[N], x[N];
    for (int q = 0; q < N; ++q) {
        b[q] = buf[4 * g + q];
        l[q] = line[4 * g + q];
    }
    if (OUT) for (int q = 0; q < N; ++q) y[q] = _mm_loadu_ps(l[q] + p.out_at + i);
    if (DET) for (int q = 0; q < N; ++q) x[q] = load<SAFE>(b[q] + p.det_in + i);
    for (int q = 0; q < N; ++q) {
        if (OUT) _mm_storeu_ps(b[q] + p.out_in + i, _mm_mul_ps(y[q], gain));
        if (DET) _mm_storeu_ps(l[q] + p.det_at + i, x[q]);
    }
    if (!DET) return;
    __m128 m = _mm_and_ps(x[0], absm);
    for (int q = 1; q < N; ++q) m = _mm_max_ps(m, _mm_and_ps(x[q], absm));
    pf = _mm_max_ps(pf, m);
    if (N == 1) {
        a[0] = _mm_shuffle_ps(x[0], x[0], 0x00);
        a[1] = _mm_shuffle_ps(x[0], x[0], 0x55);
        a[2] = _mm_shuffle_ps(x[0], x[0], 0xaa);
        a[3] = _mm_shuffle_ps(x[0], x[0], 0xff);
    } else if (N == 2) {
        const __m128 u = _mm_unpacklo_ps(x[0], x[N - 1]);
        const __m128 v = _mm_unpackhi_ps(x[0], x[N - 1]);
        a[0] = _mm_movelh_ps(u, u);
        a[1] = _mm_movehl_ps(u, u);
        a[2] = _mm_movelh_ps(v, v);
        a[3] = _mm_movehl_ps(v, v);
    } else {
        for (int q = 0; q < 4; ++q) a[q] = x[q % N];
        _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    }
}

template <int NG, int LAST>
template <bool OUT, bool DET, bool SAFE>
VT_INLINE void Lanes<NG, LAST>::step4(const Pos &p, int i, __m128 gain)
{
#pragma GCC unroll 4
    for (int g = 0; g < NG; ++g) {
        __m128 a[4];
        vec4<OUT, DET, SAFE>(g, p, i, gain, a);
        if (!DET) continue;
        const __m128 l0 = lowpass(g, a[0]);
        const __m128 l1 = lowpass(g, a[1]);
        const __m128 l2 = lowpass(g, a[2]);
        const __m128 l3 = lowpass(g, a[3]);
        pl = _mm_max_ps(pl, _mm_max_ps(_mm_max_ps(l0, l1), _mm_max_ps(l2, l3)));
    }
}

template <int NG, int LAST>
VT_INLINE void Lanes<NG, LAST>::out1(const Pos &p, int i, float gain)
{
    for (int c = 0; c < (SHORT ? LAST : 4 * NG); ++c)
        buf[c][p.out_in + i] = line[c][p.out_at + i] * gain;
}

// The detector of sample i for the four channels of vector g.
template <int NG, int LAST>
template <bool SAFE>
VT_INLINE void Lanes<NG, LAST>::det1(int g, const Pos &p, int i)
{
    alignas(16) float xb[4];
    for (int q = 0; q < 4; ++q) {
        const float x = buf[4 * g + q][p.det_in + i];
        xb[q] = SAFE && !(std::fabs(x) <= FLT_MAX) ? 0.0f : x;
        line[4 * g + q][p.det_at + i] = xb[q];
    }
    const __m128 x = _mm_load_ps(xb);
    pf = _mm_max_ps(pf, _mm_and_ps(x, abs_mask()));
    pl = _mm_max_ps(pl, lowpass(g, x));
}

template <int NG, int LAST>
template <bool SAFE>
VT_INLINE void Lanes<NG, LAST>::det_span(const Pos &p, int from, int to)
{
    int i = from;
    for (; i + 4 <= to; i += 4) step4<false, true, SAFE>(p, i, _mm_setzero_ps());
    for (; i < to; ++i)
        for (int g = 0; g < NG; ++g) det1<SAFE>(g, p, i);
}

// Ends the detector's chunk of k samples, redoing it if it held NaN or Inf.
template <int NG, int LAST>
void Lanes<NG, LAST>::finish(const Pos &p, int k)
{
    int finite = 0xf;
    for (int g = 0; g < NG; ++g) {
        const __m128 d = _mm_sub_ps(z[g], z[g]); // NaN unless finite
        finite &= _mm_movemask_ps(_mm_cmpord_ps(d, d));
    }
    if (finite == 0xf) return;
    for (int g = 0; g < NG; ++g) z[g] = z0[g];
    pf = pl = _mm_setzero_ps();
    det_span<true>(p, 0, k);
}

// The per-sample gain recurrence, shared by all channels. The two smoothers
// share a vector (fast in lane 0, slow in lane 1); the gain lives in lane 0,
// so that the choice of coefficient can be a select: which way the gain
// moves follows the signal, and a mispredicted jump would throw away the
// detector's work that runs beside it. The range of the gains is kept per
// lane and folded at the end of the call.
struct GainStage
{
    __m128 target;  // fast and slow target in the first two lanes
    __m128 coefs;   // their coefficients
    __m128 smooth;  // both smoothed targets
    __m128 fast_coef;
    __m128 gain;
    __m128 gmax;
    __m128 gmin;

    VT_INLINE __m128 step(const std::atomic<float> &release_coef)
    {
        smooth = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(target, smooth), coefs), smooth);
        const __m128 t = _mm_min_ss(smooth, _mm_shuffle_ps(smooth, smooth, 0x55));
        const __m128 rise = _mm_cmple_ss(gain, t);
        const __m128 rc = _mm_set_ss(release_coef.load(relaxed));
        const __m128 coef = _mm_or_ps(_mm_and_ps(rise, rc), _mm_andnot_ps(rise, fast_coef));
        gain = _mm_add_ss(_mm_mul_ss(_mm_sub_ss(t, gain), coef), gain);
        return gain;
    }

    VT_INLINE __m128 step4(const std::atomic<float> &release_coef)
    {
        const __m128 g0 = step(release_coef);
        const __m128 g1 = step(release_coef);
        const __m128 g2 = step(release_coef);
        const __m128 g3 = step(release_coef);
        const __m128 g = _mm_movelh_ps(_mm_unpacklo_ps(g0, g1), _mm_unpacklo_ps(g2, g3));
        gmax = _mm_max_ps(gmax, g);
        gmin = _mm_min_ps(gmin, g);
        return g;
    }

    float step1(const std::atomic<float> &release_coef)
    {
        const __m128 g1 = step(release_coef);
        const __m128 g = _mm_shuffle_ps(g1, g1, 0);
        gmax = _mm_max_ps(gmax, g);
        gmin = _mm_min_ps(gmin, g);
        return _mm_cvtss_f32(g);
    }
};

// The running values of one call, outside the lanes.
struct Pass
{
    GainStage gs;
    bool autorel;
    float target_fast;
    float target_slow;
    float mpeak;
    float pk_full;
    float pk_low;
    int left;
    int slow;

    void load(Tarnex &e);
    void store(Tarnex &e) const;
    void chunk_end(Tarnex &e, int k, __m128 pf, __m128 pl);
};

inline void Pass::load(Tarnex &e)
{
    float lo, hi;
    if (e.meter_reset.load(relaxed)) {
        e.meter_reset.store(false, relaxed);
        // The new range starts from the far ends of the old one, so that
        // each reported range overlaps the one before it.
        mpeak = 0.0f;
        lo = e.meter_gmax.load(relaxed);
        hi = e.meter_gmin.load(relaxed);
    } else {
        mpeak = e.meter_peak.load(relaxed);
        lo = e.meter_gmin.load(relaxed);
        hi = e.meter_gmax.load(relaxed);
    }
    gs.gmin = _mm_set1_ps(lo);
    gs.gmax = _mm_set1_ps(hi);
    target_fast = e.hold_fast.held_min;
    // Turned on afresh, the automatic release starts from what it sees;
    // what it saw before it was turned off is no longer the signal.
    autorel = e.auto_release.load(relaxed);
    if (autorel && !e.auto_running) e.auto_hold.reset();
    e.auto_running = autorel;
    if (autorel) target_fast = std::min(target_fast, e.auto_hold.held);
    target_slow = e.hold_slow.held_min;
    gs.fast_coef = _mm_set_ss(e.fast_coef);
    gs.coefs = _mm_setr_ps(e.fast_coef, e.slow_coef, 0.0f, 0.0f);
    gs.smooth = _mm_setr_ps(e.smooth_fast, e.smooth_slow, 0.0f, 0.0f);
    gs.gain = _mm_set_ss(e.gain);
    pk_full = e.peak_full;
    pk_low = e.peak_low;
    left = e.sub_left;
    slow = e.slow_left;
}

inline void Pass::store(Tarnex &e) const
{
    e.sub_left = left;
    e.slow_left = slow;
    e.peak_full = pk_full;
    e.peak_low = pk_low;
    alignas(16) float sm[4];
    _mm_store_ps(sm, gs.smooth);
    e.smooth_fast = sm[0];
    e.smooth_slow = sm[1];
    e.gain = _mm_cvtss_f32(gs.gain);
    e.meter_peak.store(mpeak, relaxed);
    e.meter_gmax.store(hmax(gs.gmax), relaxed);
    e.meter_gmin.store(hmin(gs.gmin), relaxed);
}

// The detector's peak of a chunk of k samples for the fast path: the sample
// peak, and in true-peak mode also the peak of the signal reconstructed
// between the samples, from the caller's buffers (of `frames` samples)
// before the gain stage overwrites them. The reconstruction lags; the
// longer delay makes up for it. The samples' own peak comes on time, so that
// the gain has its whole look-ahead for a sudden rise, and the late one only
// adds what lies between the samples.
//
// Only a peak that would pull the gain down or raise the meter's peak needs
// its exact value: below both, any lower one gives the same results.
template <class L>
VT_INLINE __m128 fast_peak(Tarnex &e, const L &l, float *const *data, int frames, const Pos &p,
                           float mpeak, int k)
{
    if (!e.true_peak) return l.full_peak();
    const float needed = std::min(mpeak, 1.0f) / e.limit_scale.load(relaxed) / TP_MARGIN;
    const float between = e.tp_interp.peak(data, p.det_in, frames, k, needed) * TP_MARGIN;
    return _mm_max_ps(l.full_peak(), _mm_set1_ps(between));
}

// Takes in the peaks of a chunk of k samples; at a subdivision end, feeds
// the holds and sets the targets of the gain stage.
inline void Pass::chunk_end(Tarnex &e, int k, __m128 pf, __m128 pl)
{
    pk_full = std::max(pk_full, hmax(pf));
    pk_low = std::max(pk_low, hmax(pl));
    left -= k;
    if (left != 0) return;
    // 1 / max(v, 1) is 1 / v where v > 1 and exactly 1 elsewhere.
    const float scale = e.limit_scale.load(relaxed);
    const float v = scale * pk_full;
    const float g = 1.0f / std::max(v, 1.0f);
    target_fast = e.hold_fast.feed(g);
    if (autorel) target_fast = std::min(target_fast, e.auto_hold.feed(g));
    mpeak = std::max(mpeak, v);
    left = e.sub_len;
    if (--slow == 0) {
        // The low-passed peaks take the true peaks' margin too: between the
        // crests of a low note the gain climbs towards the slow target, and
        // one as much higher than the crests' would make it ripple that much.
        const float w = scale * (e.true_peak ? pk_low * TP_MARGIN : pk_low);
        target_slow = e.hold_slow.feed(1.0f / std::max(w, 1.0f));
        slow = e.subs_per_slow;
        pk_low = 0.0f;
    }
    pk_full = 0.0f;
}

// The gain stage of a chunk of k samples beside the detector of the next
// chunk, of kn samples, four samples at a time: the two serial recurrences
// overlap, and so does the work across channels.
template <class L>
VT_INLINE void overlapped(L &l, GainStage &gs, const std::atomic<float> &release, const Pos &p,
                          int k, int kn)
{
    const int both = std::min(k, kn) & ~3;
    int i = 0;
    for (; i < both; i += 4) l.template step4<true, true, false>(p, i, gs.step4(release));
    for (; i + 4 <= k; i += 4) l.template step4<true, false, false>(p, i, gs.step4(release));
    for (; i < k; ++i) l.out1(p, i, gs.step1(release));
    l.template det_span<false>(p, both, kn);
}

// Chunk after chunk, the detector runs one chunk ahead of the gain stage:
// the gain stage of a chunk needs the targets of its own subdivision end,
// and the detector never needs the gain stage.
template <class L>
void run_chunks(Tarnex &e, Pass &p, int frames, float *const *data)
{
    L l(e, data);
    // A copy that no store through a pointer can reach, so that it stays
    // in registers.
    GainStage gs = p.gs;
    const int mask = e.line_mask;
    int rpos = e.read_pos;
    int k = std::min(p.left, frames);
    Pos pos{0, rpos, 0, (rpos + e.delay_len) & mask};
    l.begin();
    l.template det_span<false>(pos, 0, k);
    l.finish(pos, k);
    p.chunk_end(e, k, fast_peak(e, l, data, frames, pos, p.mpeak, k), l.low_peak());
    while (k > 0) {
        gs.target = _mm_setr_ps(p.target_fast, p.target_slow, 0.0f, 0.0f);
        // The chunk after this one is a whole subdivision, or what is left.
        const int next = pos.out_in + k;
        const int kn = std::min(e.sub_len, frames - next);
        const int rnext = (rpos + k) & mask;
        pos = Pos{pos.out_in, rpos, next, (rnext + e.delay_len) & mask};
        l.begin();
        overlapped(l, gs, e.release_coef, pos, k, kn);
        if (kn > 0) {
            l.finish(pos, kn);
            p.chunk_end(e, kn, fast_peak(e, l, data, frames, pos, p.mpeak, kn), l.low_peak());
        }
        pos.out_in = next;
        k = kn;
        rpos = rnext;
    }
    p.gs = gs;
    l.store(e);
    e.read_pos = rpos;
}


// One call of Tarnex::run with the lanes L chosen for the channel count.
template <class L>
void run_with(Tarnex &e, int frames, float *const *data)
{
    Pass p;
    p.load(e);
    if (frames > 0) run_chunks<L>(e, p, frames, data);
    p.store(e);
}

} // namespace

#endif

#include "engine/tarnex.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>

// SSE2 names everywhere: SIMDe passes them straight to SSE2 on x86-64 and
// maps them to NEON or plain C elsewhere, with x86's NaN semantics kept
// (no SIMDE_FAST_NANS), so every architecture computes the same bits.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

// Every float operation below keeps the order of the plain per-channel,
// per-sample algorithm, so results are bit-identical to it. The SSE2 code
// only spreads channels over lanes. The peaks and gains are free of NaN and
// of -0 (a chunk with NaN or Inf is redone with those samples as silence),
// so the order in which max and min combine them does not change the value.

void Runmin::init(int hlen)
{
    assert(hlen <= SIZE);
    hold_len = hlen;
    hold_count = hlen;
    write_index = 0;
    held_min = 1.0f;
    for (float &v : ring) v = 1.0f;
}

float Runmin::feed(float x)
{
    ring[write_index] = x;
    if (!(x > held_min)) {
        // An equal value restarts the hold.
        held_min = x;
        hold_count = hold_len;
    } else if (--hold_count == 0) {
        // The held value just left the window. Strict comparisons make the
        // new value win over equal older ones, and the oldest of equal older
        // ones win with the shortest remaining hold.
        held_min = x;
        hold_count = hold_len;
        for (int j = 1; j < hold_len; ++j) {
            float v = ring[(write_index + j - hold_len) & 31];
            if (v < held_min) {
                held_min = v;
                hold_count = j;
            }
        }
    }
    write_index = (write_index + 1) & 31;
    return held_min;
}

namespace {

constexpr float LOOK_AHEAD = 0.0012f;

int look_ahead_subs(float rate, int sub_len)
{
    return static_cast<int>(ceilf(LOOK_AHEAD * rate / static_cast<float>(sub_len)));
}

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

// The detector for a segment of chunks: low-pass step and both peaks, with
// the channels spread over the lanes of NG vectors, one channel per lane,
// so that the low-pass recurrences of all channels run side by side. Lanes
// beyond the channels in use repeat the last channel, which leaves the peaks
// as they are. Writes the peaks of every chunk into pf and pl.
//
// A broken upstream client can send NaN or Inf. SAFE takes such samples as
// silence, so that they cannot poison the low-pass state. Returns false if
// a low-pass state ends up not finite, which without SAFE means the segment
// held such a sample: once not finite, the state stays so.
template <int NG, bool SAFE>
bool detect_segment(float *const *in, int nch, const int *lens, int chunks, float coef,
                    float *state, __m128 *pf, __m128 *pl)
{
    constexpr int NL = 4 * NG;
    const __m128 absm = abs_mask();
    const __m128 fmax = _mm_set1_ps(FLT_MAX);
    const __m128 tiny = _mm_set1_ps(1e-20f);
    const __m128 vcoef = _mm_set1_ps(coef);

    const float *src[NL];
    alignas(16) float zb[NL];
    for (int c = 0; c < NL; ++c) {
        const int d = std::min(c, nch - 1);
        src[c] = in[d];
        zb[c] = state[d];
    }
    __m128 z[NG];
    for (int g = 0; g < NG; ++g) z[g] = _mm_load_ps(zb + 4 * g);

    auto load = [&](const float *p) {
        __m128 x = _mm_loadu_ps(p);
        if (SAFE) x = _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, absm), fmax));
        return x;
    };
    auto lowpass = [&](int g, __m128 x, __m128 &l) {
        z[g] = _mm_add_ps(_mm_add_ps(z[g], tiny), _mm_mul_ps(_mm_sub_ps(x, z[g]), vcoef));
        l = _mm_max_ps(l, _mm_and_ps(z[g], absm));
    };

    int off = 0;
    for (int n = 0; n < chunks; ++n) {
        const int k = lens[n];
        __m128 f = _mm_setzero_ps(), l = _mm_setzero_ps();
        int j = 0;
        for (; j + 4 <= k; j += 4) {
#pragma GCC unroll 4
            for (int g = 0; g < NG; ++g) {
                __m128 a[4];
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    a[i] = load(src[4 * g + i] + off + j);
                    f = _mm_max_ps(f, _mm_and_ps(a[i], absm));
                }
                _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
                lowpass(g, a[0], l);
                lowpass(g, a[1], l);
                lowpass(g, a[2], l);
                lowpass(g, a[3], l);
            }
        }
        for (; j < k; ++j) {
            alignas(16) float xb[NL];
            for (int c = 0; c < NL; ++c) {
                float x = src[c][off + j];
                xb[c] = SAFE && !(std::fabs(x) <= FLT_MAX) ? 0.0f : x;
            }
#pragma GCC unroll 4
            for (int g = 0; g < NG; ++g) {
                const __m128 x = _mm_load_ps(xb + 4 * g);
                f = _mm_max_ps(f, _mm_and_ps(x, absm));
                lowpass(g, x, l);
            }
        }
        pf[n] = f;
        pl[n] = l;
        off += k;
    }

    int finite = 0xf;
    for (int g = 0; g < NG; ++g) {
        const __m128 d = _mm_sub_ps(z[g], z[g]); // NaN unless finite
        finite &= _mm_movemask_ps(_mm_cmpord_ps(d, d));
        _mm_store_ps(zb + 4 * g, z[g]);
    }
    for (int c = 0; c < nch; ++c) state[c] = zb[c];
    return finite == 0xf;
}

// Runs the detector on a segment; returns true if it had to take NaN or Inf
// samples as silence.
template <int NG>
bool detect_checked(float *const *in, int nch, const int *lens, int chunks, float coef,
                    float *state, __m128 *pf, __m128 *pl)
{
    float saved[Tarnex::MAX_CHANNELS];
    std::copy(state, state + nch, saved);
    if (detect_segment<NG, false>(in, nch, lens, chunks, coef, state, pf, pl)) return false;
    // Rare: the segment held NaN or Inf. Redo it from where it started.
    std::copy(saved, saved + nch, state);
    detect_segment<NG, true>(in, nch, lens, chunks, coef, state, pf, pl);
    return true;
}

bool detect(float *const *in, int nch, const int *lens, int chunks, float coef, float *state,
            __m128 *pf, __m128 *pl)
{
    switch ((nch + 3) / 4) {
    case 1: return detect_checked<1>(in, nch, lens, chunks, coef, state, pf, pl);
    case 2: return detect_checked<2>(in, nch, lens, chunks, coef, state, pf, pl);
    case 3: return detect_checked<3>(in, nch, lens, chunks, coef, state, pf, pl);
    case 4: return detect_checked<4>(in, nch, lens, chunks, coef, state, pf, pl);
    default:
        for (int n = 0; n < chunks; ++n) pf[n] = pl[n] = _mm_setzero_ps();
        return false;
    }
}

// The per-sample gain recurrence, shared by all channels.
struct GainStage
{
    float target_fast;
    float target_slow;
    float fast_coef;
    float slow_coef;
    float smooth_fast;
    float smooth_slow;
    float gain;
    float gmax;
    float gmin;

    float step(float release_coef)
    {
        smooth_fast = (target_fast - smooth_fast) * fast_coef + smooth_fast;
        smooth_slow = (target_slow - smooth_slow) * slow_coef + smooth_slow;
        float t = std::min(smooth_fast, smooth_slow);
        float coef = t >= gain ? release_coef : fast_coef;
        gain = (t - gain) * coef + gain;
        gmax = std::max(gmax, gain);
        gmin = std::min(gmin, gain);
        return gain;
    }
};

} // namespace

Tarnex::Tarnex()
    : ready(0), sample_rate(0.0f), channel_count(0), delay_lines{}, meter_reset(false),
      meter_peak(0.0f), meter_gmax(1.0f), meter_gmin(1.0f)
{
}

Tarnex::~Tarnex()
{
    teardown();
}

void Tarnex::setup(int channels, float rate, float threshold_db, float release_s)
{
    teardown();
    sample_rate = rate;
    channel_count = std::min(channels, MAX_CHANNELS);
    sub_len = rate > 130000.0f ? 32 : rate > 65000.0f ? 16 : 8;
    subs_per_slow = 8;
    look_subs = look_ahead_subs(rate, sub_len);
    // From 826,667 Hz on, 32-sample subdivisions would need a fast hold
    // longer than its ring. Longer subdivisions keep the look-ahead at
    // 1.2 ms or more with fewer of them.
    while (look_subs + 1 > Runmin::SIZE) {
        sub_len *= 2;
        look_subs = look_ahead_subs(rate, sub_len);
    }
    slow_hold = 12;
    delay_len = sub_len * look_subs;
    line_size = 64;
    while (line_size < delay_len + sub_len) line_size *= 2;
    line_mask = line_size - 1;
    read_pos = 0;
    for (int c = 0; c < channel_count; ++c) delay_lines[c] = new float[line_size]();
    set_limit_db(threshold_db);
    set_recovery(release_s);
    hold_fast.init(look_subs + 1);
    hold_slow.init(slow_hold);
    sub_left = sub_len;
    slow_left = 8;
    peak_full = 0.0f;
    peak_low = 0.0f;
    lp_coef = 3140.0f / rate;
    fast_coef = 10.0f / static_cast<float>(delay_len);
    slow_coef = 0.125f * fast_coef;
    for (int c = 0; c < channel_count; ++c) lp_state[c] = 0.0f;
    smooth_fast = 1.0f;
    smooth_slow = 1.0f;
    gain = 1.0f;
    meter_gmax.store(1.0f, std::memory_order_relaxed);
    meter_gmin.store(1.0f, std::memory_order_relaxed);
    ready = 1;
}

void Tarnex::teardown()
{
    for (float *&line : delay_lines) {
        delete[] line;
        line = nullptr;
    }
    channel_count = 0;
    ready = 0;
}

void Tarnex::set_limit_db(float threshold_db)
{
    limit_scale.store(exp2f(threshold_db * -0.1660964f), std::memory_order_relaxed);
}

void Tarnex::set_recovery(float release_s)
{
    release_coef.store(1.0f / (release_s * sample_rate), std::memory_order_relaxed);
}

void Tarnex::take_meter(float &peak, float &gmax, float &gmin)
{
    peak = meter_peak.load(std::memory_order_relaxed);
    gmax = meter_gmax.load(std::memory_order_relaxed);
    gmin = meter_gmin.load(std::memory_order_relaxed);
    meter_reset.store(true, std::memory_order_relaxed);
}

// Each chunk goes through the detector, the subdivision end and the gain
// stage. The work runs a segment of up to SEGMENT chunks at a time, in three
// passes: the detector over all of the chunks, then their subdivision ends,
// then their gain stages. The detector and the subdivision ends never depend
// on the gain stage, so the results are those of taking chunk after chunk;
// but the serial gain recurrence runs with no branch that depends on the
// signal, and the work across channels overlaps it. (The one visible effect:
// a threshold set while run() is busy counts from a subdivision end up to
// one segment later than it would otherwise.)
void Tarnex::run(int frames, float *const *data)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr int SEGMENT = 64;
    const int nch = channel_count;
    float *buf[MAX_CHANNELS];
    for (int c = 0; c < nch; ++c) buf[c] = data[c];
    int off = 0; // frames of the call done

    float mpeak;
    GainStage gs;
    if (meter_reset.load(relaxed)) {
        meter_reset.store(false, relaxed);
        // The new range starts from the far ends of the old one, so that
        // each reported range overlaps the one before it.
        mpeak = 0.0f;
        gs.gmin = meter_gmax.load(relaxed);
        gs.gmax = meter_gmin.load(relaxed);
    } else {
        mpeak = meter_peak.load(relaxed);
        gs.gmin = meter_gmin.load(relaxed);
        gs.gmax = meter_gmax.load(relaxed);
    }
    int wpos = (read_pos + delay_len) & line_mask;
    int rpos = read_pos;
    gs.fast_coef = fast_coef;
    gs.slow_coef = slow_coef;
    gs.smooth_fast = smooth_fast;
    gs.smooth_slow = smooth_slow;
    gs.gain = gain;
    float target_fast = hold_fast.held_min;
    float target_slow = hold_slow.held_min;
    float pk_full = peak_full, pk_low = peak_low;
    int left = sub_left, slow = slow_left;

    while (frames > 0) {
        int lens[SEGMENT];
        int chunks = 0, seg = 0;
        for (int l = left; chunks < SEGMENT && seg < frames; l = sub_len) {
            lens[chunks] = std::min(l, frames - seg);
            seg += lens[chunks++];
        }
        __m128 pfc[SEGMENT], plc[SEGMENT];
        float *seg_buf[MAX_CHANNELS];
        for (int c = 0; c < nch; ++c) seg_buf[c] = buf[c] + off;
        const bool bad = detect(seg_buf, nch, lens, chunks, lp_coef, lp_state, pfc, plc);

        float tf[SEGMENT], ts[SEGMENT];
        for (int n = 0; n < chunks; ++n) {
            pk_full = std::max(pk_full, hmax(pfc[n]));
            pk_low = std::max(pk_low, hmax(plc[n]));
            left -= lens[n];
            if (left == 0) {
                // 1 / max(v, 1) is 1 / v where v > 1 and exactly 1 elsewhere.
                const float scale = limit_scale.load(relaxed);
                const float v = scale * pk_full;
                target_fast = hold_fast.feed(1.0f / std::max(v, 1.0f));
                mpeak = std::max(mpeak, v);
                left = sub_len;
                if (--slow == 0) {
                    const float w = scale * pk_low;
                    target_slow = hold_slow.feed(1.0f / std::max(w, 1.0f));
                    slow = subs_per_slow;
                    pk_low = 0.0f;
                }
                pk_full = 0.0f;
            }
            tf[n] = target_fast;
            ts[n] = target_slow;
        }

        const __m128 absm = abs_mask();
        const __m128 fmax = _mm_set1_ps(FLT_MAX);
        for (int n = 0; n < chunks; ++n) {
            const int k = lens[n];
            gs.target_fast = tf[n];
            gs.target_slow = ts[n];
            // Four gains at a time, so that the multiplies of all channels
            // overlap the serial recurrence of the next four.
            int i = 0;
            for (; i + 4 <= k; i += 4) {
                const float g0 = gs.step(release_coef.load(relaxed));
                const float g1 = gs.step(release_coef.load(relaxed));
                const float g2 = gs.step(release_coef.load(relaxed));
                const float g3 = gs.step(release_coef.load(relaxed));
                const __m128 g = _mm_setr_ps(g0, g1, g2, g3);
                // All buffers are read before any is written: buffers of
                // different channels often lie a multiple of 4 KiB apart,
                // and a load that follows a store to such an address waits.
                for (int c = 0; c < nch; ++c) {
                    __m128 x = _mm_loadu_ps(buf[c] + off + i);
                    if (bad) x = _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, absm), fmax));
                    _mm_storeu_ps(delay_lines[c] + wpos + i, x);
                }
                for (int c = 0; c < nch; ++c) {
                    const __m128 y = _mm_loadu_ps(delay_lines[c] + rpos + i);
                    _mm_storeu_ps(buf[c] + off + i, _mm_mul_ps(y, g));
                }
            }
            for (; i < k; ++i) {
                const float g = gs.step(release_coef.load(relaxed));
                for (int c = 0; c < nch; ++c) {
                    float *line = delay_lines[c];
                    const float x = buf[c][off + i];
                    line[wpos + i] = bad && !(std::fabs(x) <= FLT_MAX) ? 0.0f : x;
                    buf[c][off + i] = line[rpos + i] * g;
                }
            }
            off += k;
            wpos = (wpos + k) & line_mask;
            rpos = (rpos + k) & line_mask;
        }
        frames -= seg;
    }

    read_pos = rpos;
    sub_left = left;
    slow_left = slow;
    peak_full = pk_full;
    peak_low = pk_low;
    smooth_fast = gs.smooth_fast;
    smooth_slow = gs.smooth_slow;
    gain = gs.gain;
    meter_peak.store(mpeak, relaxed);
    meter_gmax.store(gs.gmax, relaxed);
    meter_gmin.store(gs.gmin, relaxed);
}

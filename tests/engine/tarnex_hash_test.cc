// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The same input must give the same output bits on every architecture. The
// exactness tests compare the engine with a plain reading compiled alike, so
// they cannot see a change that hits both, such as a compiler fusing
// multiply-adds (GCC does so for aarch64 unless contraction is switched off).
// Here a hash of every output sample, the running state after every block and
// every meter take is compared with a constant computed once. A deliberate
// change of the engine's results needs new constants: a failure prints them.
//
// The input is built from integers only, scaled by a power of two, so that it
// is the same everywhere whatever the compiler does with float expressions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tarnex.h"

namespace {

// xorshift32: defined bit for bit, unlike the standard distributions.
struct Rand
{
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// FNV-1a over 32-bit words.
struct Hash
{
    uint64_t h = 14695981039346656037ull;
    void word(uint32_t w)
    {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    void f(float x)
    {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        word(u);
    }
    void i(int x) { word(static_cast<uint32_t>(x)); }
};

// Triangle tones, noise bursts, lone spikes, gaps of silence and now and then
// a NaN or an infinity, up to about 4 (+12 dB), in units of 2^-22. The
// tones' periods are `period` samples and more: low notes for the automatic
// release.
std::vector<std::vector<float>> input(int channels, int frames, uint32_t seed, int period0)
{
    Rand r{seed};
    const float unit = 1.0f / 4194304.0f;
    std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        const int period = period0 + 37 * c;
        const int amp = (1 << 22) + r.below(1 << 23);
        int burst = 0;
        for (int n = 0; n < frames; ++n) {
            const int ph = n % period;
            const int tri = (ph < period / 2 ? ph : period - ph) * 4 - period;
            int64_t v = static_cast<int64_t>(amp) * tri / period;
            if (burst > 0) {
                --burst;
                v += static_cast<int32_t>(r.next() >> 9) - (1 << 22);
            } else if (r.below(2000) == 0) {
                burst = 200 + r.below(2000);
            }
            if (r.below(3000) == 0) v = (r.next() & 1 ? 1 : -1) * (int64_t{1} << 24);
            if ((n / 1000) % 9 == 4) v = 0;
            float x = static_cast<float>(v) * unit;
            const int odd = r.below(40000);
            if (odd == 0) x = std::numeric_limits<float>::quiet_NaN();
            if (odd == 1) x = -std::numeric_limits<float>::infinity();
            s[c][n] = x;
        }
    }
    return s;
}

struct Case
{
    const char *name;
    float rate;
    int channels;
    int frames;
    uint64_t want;
    bool true_peak;
    bool auto_release = false;
};

struct Outcome
{
    uint64_t hash;
    float lowest_gain; // from the meter takes
    int non_finite;    // input samples
    int longest_hold;  // of the automatic release
};

int shortest_hold(const Case &k)
{
    Tarnex eng;
    eng.setup(k.channels, k.rate, -3.0f, 0.01f, k.true_peak);
    return eng.auto_hold.hold_min;
}

Outcome run_case(const Case &k, uint32_t seed, Tarnex::Path path)
{
    auto in = input(k.channels, k.frames, seed, k.auto_release ? 1500 : 96);
    Rand r{seed * 2654435761u + 1};
    Tarnex eng;
    eng.setup(k.channels, k.rate, -3.0f, 0.01f, k.true_peak);
    eng.use_path(path);
    Hash h;
    Outcome o{0, 1.0f, 0, 0};
    for (auto &ch : in)
        for (float x : ch) o.non_finite += !std::isfinite(x);
    std::vector<float *> p(k.channels);
    for (int pos = 0, n = 0; pos < k.frames; ++n) {
        const int len = std::min(r.below(9) == 0 ? 0 : r.below(300), k.frames - pos);
        // Thresholds on a 0.5 dB grid and releases of 1 ms to 1 s.
        if (n % 7 == 3) eng.set_limit_db(-0.5f * static_cast<float>(r.below(21)));
        if (n % 11 == 5) eng.set_recovery(static_cast<float>(1 + r.below(1000)) * 0.001f);
        // Now and then off for a while, so that it starts afresh.
        if (k.auto_release) eng.set_auto_release(n % 40 < 33);
        for (int c = 0; c < k.channels; ++c) p[c] = in[c].data() + pos;
        eng.run(len, p.data());
        for (int c = 0; c < k.channels; ++c)
            for (int j = 0; j < len; ++j) h.f(p[c][j]);
        pos += len;
        for (float x : {eng.gain, eng.smooth_fast, eng.smooth_slow, eng.peak_full, eng.peak_low,
                        eng.hold_fast.held_min, eng.hold_slow.held_min})
            h.f(x);
        for (int c = 0; c < k.channels; ++c) h.f(eng.lp_state[c]);
        if (k.auto_release) {
            h.f(eng.auto_hold.held);
            h.i(eng.auto_hold.hold);
            o.longest_hold = std::max(o.longest_hold, eng.auto_hold.hold);
        }
        for (int x : {eng.read_pos, eng.sub_left, eng.slow_left, eng.hold_fast.hold_count,
                      eng.hold_slow.hold_count})
            h.i(x);
        if (n % 4 == 1) {
            float peak, gmax, gmin;
            eng.take_meter(peak, gmax, gmin);
            h.f(peak);
            h.f(gmax);
            h.f(gmin);
            o.lowest_gain = std::min(o.lowest_gain, gmin);
        }
    }
    o.hash = h.h;
    return o;
}

// One case per subdivision length and per layout of the detector's lanes
// (four or eight channels a vector, full or not), then the true-peak mode,
// whose interpolator has vector code of its own, then the automatic
// release in both modes.
const Case cases[] = {
    {"r22050_ch3", 22050.0f, 3, 30000, 0xbc59b09fb28dabfbull, false},
    {"r44100_ch1", 44100.0f, 1, 60000, 0x96e2d54f89c9a463ull, false},
    {"r48000_ch2", 48000.0f, 2, 60000, 0x5738b8d7de653450ull, false},
    {"r96000_ch6", 96000.0f, 6, 30000, 0x48a733bd5293a37eull, false},
    {"r48000_ch11", 48000.0f, 11, 20000, 0x4cc9788c8a5d167eull, false},
    {"r192000_ch16", 192000.0f, 16, 12000, 0x12a1a1f7ca8bc5c1ull, false},
    {"tp_r44100_ch1", 44100.0f, 1, 60000, 0xefda35c3b08160b5ull, true},
    {"tp_r48000_ch2", 48000.0f, 2, 60000, 0x75e34d6486e6428cull, true},
    {"tp_r96000_ch6", 96000.0f, 6, 30000, 0x17d95e20fd7af825ull, true},
    {"tp_r44100_ch8", 44100.0f, 8, 20000, 0x705c1a4c011a6808ull, true},
    {"auto_r44100_ch1", 44100.0f, 1, 60000, 0xf510e687b6298149ull, false, true},
    {"auto_r96000_ch6", 96000.0f, 6, 30000, 0xa9403c86b67413b1ull, false, true},
    {"auto_tp_r48000_ch2", 48000.0f, 2, 60000, 0x7751ce2ce6ad352aull, true, true},
};

// On every vector path the processor has.
TEST(TarnexHash, SameBitsOnEveryArchitecture)
{
    for (const Case &k : cases) {
        for (Tarnex::Path path : {Tarnex::Path::sse2, Tarnex::Path::avx2}) {
            if (!Tarnex::has_path(path)) continue;
            const char *on = path == Tarnex::Path::sse2 ? " (SSE2 path)" : " (AVX2 path)";
            const Outcome o = run_case(k, 0x9e3779b9u ^ static_cast<uint32_t>(k.frames), path);
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016llxull", static_cast<unsigned long long>(o.hash));
            EXPECT_EQ(o.hash, k.want) << k.name << on << ": hash " << hex;
            // The input must work the limiter hard and take its non-finite path.
            EXPECT_LT(o.lowest_gain, 0.3f) << k.name << on;
            EXPECT_GT(o.non_finite, 0) << k.name << on;
            // And hold low notes longer than the look-ahead.
            if (k.auto_release) {
                EXPECT_GT(o.longest_hold, 4 * shortest_hold(k)) << k.name << on;
            }
        }
    }
}

} // namespace

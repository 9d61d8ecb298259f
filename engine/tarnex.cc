// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "engine/tarnex.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/lanes.h"
#include "engine/paths.h"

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
    // Selects rather than branches: whether a value is a new minimum follows
    // the signal, and a mispredicted jump here would throw away the work of
    // the next chunk that the engine has under way. An equal value restarts
    // the hold.
    const bool lower = !(x > held_min);
    held_min = lower ? x : held_min;
    hold_count = lower ? hold_len : hold_count - 1;
    if (hold_count == 0) {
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

// Once a process, for each of the two messages.
std::atomic<bool> told_unknown{false}, told_missing{false};

// AVX2 where the processor has it, unless VOMRA_ENGINE asks for SSE2.
Tarnex::Path chosen_path()
{
    const char *want = std::getenv("VOMRA_ENGINE");
    const bool has_wide = Tarnex::has_path(Tarnex::Path::avx2);
    if (!want || !*want) return has_wide ? Tarnex::Path::avx2 : Tarnex::Path::sse2;
    if (std::strcmp(want, "sse2") == 0) return Tarnex::Path::sse2;
    if (std::strcmp(want, "avx2") == 0) {
        if (has_wide) return Tarnex::Path::avx2;
        if (!told_missing.exchange(true))
            std::fprintf(stderr, "Ignoring VOMRA_ENGINE=\"avx2\": this processor has no AVX2.\n");
        return Tarnex::Path::sse2;
    }
    if (!told_unknown.exchange(true))
        std::fprintf(stderr, "Ignoring VOMRA_ENGINE=\"%.40s\": it is not sse2 or avx2.\n", want);
    return has_wide ? Tarnex::Path::avx2 : Tarnex::Path::sse2;
}

} // namespace

bool Tarnex::has_path(Path p)
{
#if VT_HAVE_AVX2_PATH
    // The processor's features, and whether the system saves the wide
    // registers, as the compiler's run-time check reads them.
    if (p == Path::avx2) return __builtin_cpu_supports("avx2");
#else
    if (p == Path::avx2) return false;
#endif
    return true;
}

bool Tarnex::use_path(Path p)
{
    if (!has_path(p)) return false;
    path = p;
    tp_interp.wide = p == Path::avx2;
    return true;
}

Tarnex::Tarnex()
    : ready(0), sample_rate(0.0f), channel_count(0), delay_lines{}, meter_reset(false),
      meter_peak(0.0f), meter_gmax(1.0f), meter_gmin(1.0f), true_peak(0), auto_release(false),
      auto_running(false), path(Path::sse2)
{
}

Tarnex::~Tarnex()
{
    teardown();
}

void Tarnex::setup(int channels, float rate, float threshold_db, float release_s, bool tp)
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
    // The gain falls at the same rate either way. In true-peak mode the
    // peaks between the samples come Tpinterp::AHEAD samples late; the delay
    // grows so that the gain keeps 7/10 of its look-ahead for them: one
    // subdivision at 44.1 to 192 kHz (at most 1.6 ms at 44.1, 48 and
    // 96 kHz), more at lower rates.
    const int base_len = sub_len * look_subs;
    const int tp_short = Tpinterp::AHEAD + base_len * 7 / 10 - base_len;
    const int tp_subs = tp ? std::max(1, (tp_short + sub_len - 1) / sub_len) : 0;
    delay_len = base_len + sub_len * tp_subs;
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
    fast_coef = 10.0f / static_cast<float>(base_len);
    slow_coef = 0.125f * fast_coef;
    for (int c = 0; c < channel_count; ++c) lp_state[c] = 0.0f;
    smooth_fast = 1.0f;
    smooth_slow = 1.0f;
    gain = 1.0f;
    meter_gmax.store(1.0f, std::memory_order_relaxed);
    meter_gmin.store(1.0f, std::memory_order_relaxed);
    true_peak = tp;
    if (tp) tp_interp.setup(channel_count, Tpinterp::AHEAD, sub_len);
    auto_hold.setup(rate, sub_len, hold_fast.hold_len);
    auto_running = false;
    use_path(chosen_path());
    ready = 1;
}

void Tarnex::teardown()
{
    for (float *&line : delay_lines) {
        delete[] line;
        line = nullptr;
    }
    tp_interp.teardown();
    channel_count = 0;
    true_peak = 0;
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

void Tarnex::set_auto_release(bool on)
{
    auto_release.store(on, std::memory_order_relaxed);
}

void Tarnex::take_meter(float &peak, float &gmax, float &gmin)
{
    peak = meter_peak.load(std::memory_order_relaxed);
    gmax = meter_gmax.load(std::memory_order_relaxed);
    gmin = meter_gmin.load(std::memory_order_relaxed);
    meter_reset.store(true, std::memory_order_relaxed);
}

// Each chunk goes through the detector, the subdivision end and the gain
// stage, in that order. Its detector and subdivision end never depend on the
// gain stage, so they run a chunk ahead, beside the gain stage of the chunk
// before; the results are those of taking chunk after chunk.
void Tarnex::run(int frames, float *const *data)
{
#if VT_HAVE_AVX2_PATH
    if (path == Path::avx2) {
        vt_paths::run_avx2(*this, frames, data);
        return;
    }
#endif
    vt_paths::run_sse2(*this, frames, data);
}

void vt_paths::run_sse2(Tarnex &e, int frames, float *const *data)
{
    switch (std::max(e.channel_count, 0)) {
    case 0: run_with<Lanes<0, 4>>(e, frames, data); break;
    case 1: run_with<Lanes<1, 1>>(e, frames, data); break;
    case 2: run_with<Lanes<1, 2>>(e, frames, data); break;
    case 3:
    case 4: run_with<Lanes<1, 4>>(e, frames, data); break;
    case 5:
    case 6:
    case 7:
    case 8: run_with<Lanes<2, 4>>(e, frames, data); break;
    case 9:
    case 10:
    case 11:
    case 12: run_with<Lanes<3, 4>>(e, frames, data); break;
    default: run_with<Lanes<4, 4>>(e, frames, data); break;
    }
}

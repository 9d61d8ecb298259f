// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Tarnex::run at 48 kHz, on each of its vector paths (SSE2 and, where the
// processor has it, AVX2) and in both modes, beside the two kernels that
// bound it from below: (a) the gain stage's serial per-frame recurrence
// alone, and (b) the work per channel alone, vectorised across channels in
// an interleaved layout (SSE2). The floor is the slower of the two; beside
// the engine, the engine with its automatic release on (on the wider path).
// Only ratios measured in one run mean anything on a noisy machine: the
// repetitions of all benchmarks are interleaved, and the run ends with a
// table of the median repetition of each (and of the fastest).
//
// As in a JACK client, each period's buffers are filled just before the call
// (so they are in cache) and only the call is timed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
// SSE2 names, mapped by SIMDe to NEON or plain C off x86-64.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include "engine/tarnex.h"

namespace {

constexpr float RATE = 48000.0f;
constexpr int SOURCE_LEN = 48000; // one second of signal, played in a loop
constexpr float THRESHOLD_DB = 0.0f;
constexpr float RELEASE_S = 0.05f;
const int CHANNELS[] = {1, 2, 6, 8, 16};
const int BLOCKS[] = {64, 256, 1024};

using Clock = std::chrono::steady_clock;
using Signal = std::vector<std::vector<float>>;

// Partials under a slow envelope, drum-like noise bursts and now and then a
// spike: peaks up to about 6 dB over full scale, so the limiter keeps working.
const Signal &source()
{
    static const Signal s = [] {
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        const double pi2 = 6.283185307179586;
        Signal s(16, std::vector<float>(SOURCE_LEN));
        for (int c = 0; c < 16; ++c) {
            for (int n = 0; n < SOURCE_LEN; ++n) {
                double t = n / static_cast<double>(RATE);
                double env = 0.6 + 0.4 * std::sin(pi2 * 2.0 * t + c);
                double tone = 0.5 * std::sin(pi2 * 82.4 * (1 + 0.05 * c) * t)
                              + 0.3 * std::sin(pi2 * 329.6 * t + c)
                              + 0.2 * std::sin(pi2 * 1318.5 * t);
                double drum = noise(gen) * std::exp(-std::fmod(t, 0.125) * 40.0);
                double x = 1.3 * env * tone + 0.9 * drum;
                if (gen() % 5000 == 0) x = 2.0 * noise(gen);
                s[c][n] = static_cast<float>(x);
            }
        }
        return s;
    }();
    return s;
}

// One period's buffers, refilled from the source before every call: one
// buffer per channel in a single allocation, or all channels interleaved.
struct Period
{
    int channels;
    int block;
    int width; // floats per frame when interleaved
    int stride; // floats from one channel's buffer to the next
    std::vector<float> store;
    std::vector<float *> planar;
    int src = 0;

    Period(int ch, int frames)
        : channels(ch), block(frames), width((ch + 3) & ~3), stride(frames + 16),
          store(static_cast<size_t>(std::max(stride * ch, width * frames)), 0.0f)
    {
        for (int c = 0; c < ch; ++c) planar.push_back(store.data() + static_cast<size_t>(stride) * c);
    }

    int next_start()
    {
        if (src + block > SOURCE_LEN) src = 0;
        const int s = src;
        src += block;
        return s;
    }

    void fill_planar()
    {
        const int s = next_start();
        for (int c = 0; c < channels; ++c)
            std::memcpy(planar[c], source()[c].data() + s, sizeof(float) * block);
    }

    void fill_interleaved()
    {
        const int s = next_start();
        for (int n = 0; n < block; ++n)
            for (int c = 0; c < channels; ++c) store[static_cast<size_t>(n) * width + c] = source()[c][s + n];
    }
};

// What the engine computes on the source, for kernels that need realistic
// targets and gains without the engine's own work.
struct Trace
{
    std::vector<float> fast, slow; // targets per subdivision
    std::vector<float> gain;       // per frame
};

const Trace &trace()
{
    static const Trace t = [] {
        Trace t;
        Signal s = source();
        Tarnex e;
        e.setup(16, RATE, THRESHOLD_DB, RELEASE_S);
        std::vector<float *> p(16);
        for (int n = 0; n < SOURCE_LEN; ++n) {
            for (int c = 0; c < 16; ++c) p[c] = s[c].data() + n;
            e.run(1, p.data());
            t.gain.push_back(e.gain);
            if (n % 8 == 7) {
                t.fast.push_back(e.hold_fast.held_min);
                t.slow.push_back(e.hold_slow.held_min);
            }
        }
        return t;
    }();
    return t;
}

template <class Work>
void timed(benchmark::State &st, int channels, int block, Work &&work)
{
    for (auto _ : st) {
        const double s = work();
        st.SetIterationTime(s);
    }
    const double frames = static_cast<double>(st.iterations()) * block;
    st.counters["ns_per_ch_frame"] = benchmark::Counter(
        frames * channels * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["x_realtime"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate);
}

template <class F>
double seconds(F &&f)
{
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void bm_engine(benchmark::State &st, Tarnex::Path path, bool true_peak, bool auto_release)
{
    const int ch = static_cast<int>(st.range(0));
    const int block = static_cast<int>(st.range(1));
    Tarnex e;
    e.setup(ch, RATE, THRESHOLD_DB, RELEASE_S, true_peak);
    e.use_path(path);
    e.set_auto_release(auto_release);
    Period p(ch, block);
    timed(st, ch, block, [&] {
        p.fill_planar();
        return seconds([&] { e.run(block, p.planar.data()); });
    });
}

// (a): the two smoothers, their minimum and the rise/fall step, per frame.
void bm_floor_gain(benchmark::State &st)
{
    const int ch = static_cast<int>(st.range(0));
    const int block = static_cast<int>(st.range(1));
    const Trace &t = trace();
    const int subs = static_cast<int>(t.fast.size());
    const float fc = 10.0f / 64.0f, sc = 0.125f * fc, rc = 1.0f / (RELEASE_S * RATE);
    float sf = 1.0f, ss = 1.0f, g = 1.0f;
    std::vector<float> out(block);
    int s = 0;
    timed(st, ch, block, [&] {
        return seconds([&] {
            for (int i = 0; i < block; i += 8, s = (s + 1) % subs) {
                const float tf = t.fast[s], ts = t.slow[s];
                for (int j = 0; j < 8; ++j) {
                    sf = (tf - sf) * fc + sf;
                    ss = (ts - ss) * sc + ss;
                    const float m = std::min(sf, ss);
                    g = (m - g) * (m >= g ? rc : fc) + g;
                    out[i + j] = g;
                }
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
    });
}

// (b) for NQ groups of four channels: delay-line store, low-pass step, both
// maxima and the delayed load-multiply-store, on interleaved frames.
template <int NQ>
void floor_channels(float *buf, float *line, const float *gain, int block, int &rpos, __m128 *z,
                    float &sink)
{
    constexpr int W = 4 * NQ;
    const int mask = 127; // a 128-frame line, as at 48 kHz
    const __m128 absm = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tiny = _mm_set1_ps(1e-20f);
    const __m128 coef = _mm_set1_ps(3140.0f / RATE);
    __m128 zz[NQ];
    for (int q = 0; q < NQ; ++q) zz[q] = z[q];
    for (int i = 0; i < block; i += 8) {
        float *w = line + ((rpos + 64) & mask) * W;
        float *r = line + rpos * W;
        float *b = buf + i * W;
        __m128 pf = _mm_setzero_ps(), pl = _mm_setzero_ps();
        for (int j = 0; j < 8; ++j) {
            const __m128 g = _mm_set1_ps(gain[i + j]);
            for (int q = 0; q < NQ; ++q) {
                __m128 x = _mm_loadu_ps(b + j * W + 4 * q);
                _mm_storeu_ps(w + j * W + 4 * q, x);
                zz[q] = _mm_add_ps(_mm_add_ps(zz[q], tiny), _mm_mul_ps(_mm_sub_ps(x, zz[q]), coef));
                pf = _mm_max_ps(pf, _mm_and_ps(x, absm));
                pl = _mm_max_ps(pl, _mm_and_ps(zz[q], absm));
                _mm_storeu_ps(b + j * W + 4 * q, _mm_mul_ps(_mm_loadu_ps(r + j * W + 4 * q), g));
            }
        }
        sink += _mm_cvtss_f32(_mm_max_ps(pf, pl));
        rpos = (rpos + 8) & mask;
    }
    for (int q = 0; q < NQ; ++q) z[q] = zz[q];
}

void bm_floor_channels(benchmark::State &st)
{
    const int ch = static_cast<int>(st.range(0));
    const int block = static_cast<int>(st.range(1));
    const Trace &t = trace();
    Period p(ch, block);
    std::vector<float> line(128 * p.width, 0.0f);
    __m128 z[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    int rpos = 0, gpos = 0;
    float sink = 0.0f;
    timed(st, ch, block, [&] {
        p.fill_interleaved();
        if (gpos + block > SOURCE_LEN) gpos = 0;
        const float *gain = t.gain.data() + gpos;
        gpos += block;
        float *b = p.store.data();
        return seconds([&] {
            switch (p.width / 4) {
            case 1: floor_channels<1>(b, line.data(), gain, block, rpos, z, sink); break;
            case 2: floor_channels<2>(b, line.data(), gain, block, rpos, z, sink); break;
            case 3: floor_channels<3>(b, line.data(), gain, block, rpos, z, sink); break;
            default: floor_channels<4>(b, line.data(), gain, block, rpos, z, sink); break;
            }
        });
    });
    benchmark::DoNotOptimize(sink);
}

// Every repetition of every benchmark, for the closing table.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, std::vector<double>> ns; // per iteration

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            ns[r.run_name.function_name + "/" + r.run_name.args].push_back(
                r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median repetition, or with fastest the fastest; 0 if none ran.
    double get(const std::string &k, bool fastest) const
    {
        auto it = ns.find(k);
        if (it == ns.end() || it->second.empty()) return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return fastest ? v.front() : v[v.size() / 2];
    }
};

std::string key(const char *what, int ch, int block)
{
    return std::string(what) + "/ch:" + std::to_string(ch) + "/block:" + std::to_string(block);
}

const char *const ENGINES[] = {"engine_sse2", "engine_avx2", "tp_sse2", "tp_avx2"};
const bool WIDE = Tarnex::has_path(Tarnex::Path::avx2);

// Nanoseconds per channel-frame; the engine's ratios to the floor, in
// true-peak mode to the sample-peak mode on the same path, and with the
// automatic release to the engine without it.
void print_table(const Collector &rep, bool fastest)
{
    std::printf("\n%s repetition, ns per channel-frame (ratio):\n", fastest ? "Fastest" : "Median");
    std::printf("%-4s %-6s %9s %9s %17s %17s %17s %17s %17s\n", "ch", "block", "floor (a)",
                "floor (b)", "SSE2 / floor", "AVX2 / floor", "TP SSE2 / SP", "TP AVX2 / SP",
                "auto / engine");
    for (int ch : CHANNELS) {
        for (int block : BLOCKS) {
            auto get = [&](const char *w) { return rep.get(key(w, ch, block), fastest); };
            const double per = static_cast<double>(ch) * block;
            const double a = get("floor_gain"), b = get("floor_channels");
            const double floor = std::max(a, b);
            if (floor == 0.0) continue;
            std::printf("%-4d %-6d %9.3f %9.3f", ch, block, a / per, b / per);
            double e[4];
            for (int i = 0; i < 4; ++i) e[i] = get(ENGINES[i]);
            for (int i = 0; i < 4; ++i) {
                const double base = i < 2 ? floor : e[i - 2];
                if (e[i] == 0.0 || base == 0.0) {
                    std::printf(" %17s", "-");
                    continue;
                }
                char cell[32];
                std::snprintf(cell, sizeof cell, "%.3f (%.2fx)", e[i] / per, e[i] / base);
                std::printf(" %17s", cell);
            }
            const double au = get("engine_auto"), plain = e[WIDE ? 1 : 0];
            char cell[32] = "-";
            if (au > 0.0 && plain > 0.0) std::snprintf(cell, sizeof cell, "%.3f (%.2fx)", au / per, au / plain);
            std::printf(" %17s\n", cell);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    for (int ch : CHANNELS) {
        for (int block : BLOCKS) {
            auto add = [&](benchmark::internal::Benchmark *b) {
                b->ArgNames({"ch", "block"})->Args({ch, block})->UseManualTime()->Repetitions(10)->MinTime(0.03);
            };
            add(benchmark::RegisterBenchmark("floor_gain", bm_floor_gain));
            add(benchmark::RegisterBenchmark("floor_channels", bm_floor_channels));
            for (int i = 0; i < 4; ++i) {
                const Tarnex::Path path = i % 2 ? Tarnex::Path::avx2 : Tarnex::Path::sse2;
                if (!Tarnex::has_path(path)) continue;
                add(benchmark::RegisterBenchmark(ENGINES[i], bm_engine, path, i >= 2, false));
            }
            add(benchmark::RegisterBenchmark("engine_auto", bm_engine,
                                             WIDE ? Tarnex::Path::avx2 : Tarnex::Path::sse2, false, true));
        }
    }
    // Interleave the repetitions unless told otherwise, so that the engine
    // and its floors see the same machine.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_table(rep, false);
    print_table(rep, true);
    return 0;
}

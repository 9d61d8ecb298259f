// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The stereo plugins (sample-peak and true-peak), hosted through lilv,
// beside the engine alone and beside Debian's LV2 look-ahead limiters
// (swh-lv2's fastLookaheadLimiter, lsp-plugins-lv2's limiter_stereo, also
// with 4x oversampling) where they are installed, at 48 kHz on
// the same music-like signal with peaks over the threshold. As in a host,
// each period's buffers are filled just before the call and only the call
// is timed. Only ratios measured in one run mean anything on a noisy
// machine: the repetitions of all benchmarks are interleaved, and the run
// ends with a table of the fastest single call of each, which a busy
// machine spoils far less than an average (a call that was preempted or
// found its data evicted is simply not the fastest), and of the median of
// the repetitions' means. The true-peak mode's work depends on the signal
// (it spares quiet stretches), so its fastest call is a quiet one: for it,
// and for the ratios to it, the median is the figure. On a processor with
// AVX2 our plugins are measured on both of the engine's paths.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tarnex.h"
#include "tools/lv2peer/peer.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int SOURCE_LEN = 48000;
constexpr int CHANNELS = 2;
const int BLOCKS[] = {64, 256, 1024};

using Clock = std::chrono::steady_clock;

// Partials under a slow envelope, drum-like noise bursts and now and then a
// spike: peaks up to about 6 dB over full scale.
const std::vector<std::vector<float>> &source()
{
    static const std::vector<std::vector<float>> s = [] {
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        const double pi2 = 6.283185307179586;
        std::vector<std::vector<float>> s(CHANNELS, std::vector<float>(SOURCE_LEN));
        for (int c = 0; c < CHANNELS; ++c) {
            for (int n = 0; n < SOURCE_LEN; ++n) {
                double t = n / RATE;
                double env = 0.6 + 0.4 * std::sin(pi2 * 2.0 * t + c);
                double tone = 0.5 * std::sin(pi2 * 82.4 * (1 + 0.05 * c) * t) +
                              0.3 * std::sin(pi2 * 329.6 * t + c) + 0.2 * std::sin(pi2 * 1318.5 * t);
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

// Input buffers refilled from the source before every call, and outputs.
struct Period
{
    int block;
    int src = 0;
    std::vector<std::vector<float>> in, out;
    explicit Period(int b)
        : block(b), in(CHANNELS, std::vector<float>(b)), out(CHANNELS, std::vector<float>(b))
    {
    }
    void fill()
    {
        if (src + block > SOURCE_LEN) src = 0;
        for (int c = 0; c < CHANNELS; ++c)
            std::memcpy(in[c].data(), source()[c].data() + src, sizeof(float) * block);
        src += block;
    }
};

// ---------------------------------------------------------------- plugins

struct Subject
{
    const char *name;
    const char *uri;
    // Control values that make each limiter work as hard as ours: a
    // threshold of -3 dB and a release of 50 ms; the rest stay at their
    // defaults.
    lv2peer::Controls controls;
    // Ours on the narrow path: VOMRA_ENGINE=sse2 while it is instantiated.
    bool sse2 = false;
};

// lsp's oversampling port: 15 is "Full x4(2L)", the whole signal at four
// times the rate through two-lobe filters, its cheapest 4x.
constexpr float LSP_FULL_X4 = 15.0f;

const Subject SUBJECTS[] = {
    {"vomra-tarn", "urn:vomra-tarn:limiter-2", {{"threshold", -3.0f}, {"release", 50.0f}}},
    // Away from unity the gain stage multiplies instead of copying.
    {"vomra-tarn, input +6 dB", "urn:vomra-tarn:limiter-2",
     {{"input", 6.0f}, {"threshold", -3.0f}, {"release", 50.0f}}},
    {"vomra-tarn true peak", "urn:vomra-tarn:limiter-tp-2",
     {{"threshold", -3.0f}, {"release", 50.0f}}},
    // Where the processor has AVX2, the plugins above take that path; these
    // take the SSE2 path of every x86-64 processor.
    {"vomra-tarn, SSE2", "urn:vomra-tarn:limiter-2", {{"threshold", -3.0f}, {"release", 50.0f}}, true},
    {"vomra-tarn true peak, SSE2", "urn:vomra-tarn:limiter-tp-2",
     {{"threshold", -3.0f}, {"release", 50.0f}}, true},
    {"swh fastLookaheadLimiter", "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
     {{"limit", -3.0f}, {"release", 0.05f}}},
    {"lsp limiter_stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", 0.70794578f}, {"rt", 50.0f}}},
    {"lsp limiter_stereo, 4x", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", 0.70794578f}, {"rt", 50.0f}, {"ovs", LSP_FULL_X4}}},
};

// ---------------------------------------------------------------- benchmarks

template <class F>
double seconds(F &&f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times one call; keeps the fastest.
struct Timer
{
    benchmark::State &st;
    double best = 1e9;
    template <class F>
    void call(F &&f)
    {
        const double s = seconds(f);
        best = std::min(best, s);
        st.SetIterationTime(s);
    }
    ~Timer()
    {
        const int block = static_cast<int>(st.range(0));
        st.counters["best_ns_per_ch_frame"] = best * 1e9 / (CHANNELS * block);
    }
};

void bm_engine(benchmark::State &st, bool true_peak)
{
    const int block = static_cast<int>(st.range(0));
    Tarnex e;
    e.setup(CHANNELS, (float) RATE, -3.0f, 0.05f, true_peak);
    Period p(block);
    float *bufs[CHANNELS] = {p.in[0].data(), p.in[1].data()};
    Timer t{st};
    for (auto _ : st) {
        p.fill();
        t.call([&] { e.run(block, bufs); });
    }
}

void bm_plugin(benchmark::State &st, const Subject *s)
{
    const int block = static_cast<int>(st.range(0));
    Period p(block);
    const char *was = std::getenv("VOMRA_ENGINE");
    const std::string saved = was ? was : "";
    if (s->sse2) setenv("VOMRA_ENGINE", "sse2", 1);
    lv2peer::Peer h(s->uri, RATE, s->controls, {p.in[0].data(), p.in[1].data()},
                    {p.out[0].data(), p.out[1].data()});
    if (s->sse2 && was) setenv("VOMRA_ENGINE", saved.c_str(), 1);
    if (s->sse2 && !was) unsetenv("VOMRA_ENGINE");
    if (!h.ok()) {
        st.SkipWithError("not installed");
        return;
    }
    Timer t{st};
    for (auto _ : st) {
        p.fill();
        h.prepare();
        t.call([&] { h.run(block); });
    }
}

// The fastest call of every benchmark over all its repetitions, and the
// median of the repetitions' means, for the closing table.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> best, mean;  // ns per channel-frame
    std::map<std::string, std::vector<double>> means;

    void finish()
    {
        for (auto &[k, v] : means) {
            std::sort(v.begin(), v.end());
            mean[k] = v[v.size() / 2];
        }
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            const std::string k = r.run_name.function_name + "/" + r.run_name.args;
            const double b = r.counters.at("best_ns_per_ch_frame").value;
            const double m = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) /
                             (CHANNELS * std::stod(r.run_name.args.substr(6)));
            if (best[k] == 0.0 || b < best[k]) best[k] = b;
            means[k].push_back(m);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_table(const Collector &rep)
{
    std::printf("\n%-6s %-26s %12s %10s %12s %10s\n", "block", "stereo, 48 kHz", "fastest call",
                "x engine", "median", "x engine");
    std::printf("%-6s %-26s %12s %10s %12s %10s\n", "", "", "ns/ch-frame", "", "ns/ch-frame", "");
    for (int block : BLOCKS) {
        auto get = [&](const std::map<std::string, double> &m, const std::string &w) {
            auto it = m.find(w + "/block:" + std::to_string(block));
            return it == m.end() ? 0.0 : it->second;
        };
        const double eb = get(rep.best, "engine"), em = get(rep.mean, "engine");
        std::printf("%-6d %-26s %12.3f %10.2f %12.3f %10.2f\n", block, "engine alone", eb, 1.0, em,
                    1.0);
        const double etb = get(rep.best, "engine, true peak"), etm = get(rep.mean, "engine, true peak");
        std::printf("%-6d %-26s %12.3f %10.2f %12.3f %10.2f\n", block, "engine, true peak", etb,
                    etb / eb, etm, etm / em);
        for (const Subject &s : SUBJECTS) {
            const double b = get(rep.best, s.name), m = get(rep.mean, s.name);
            if (b == 0.0) {
                std::printf("%-6d %-26s %12s\n", block, s.name, "not installed");
                continue;
            }
            std::printf("%-6d %-26s %12.3f %10.2f %12.3f %10.2f\n", block, s.name, b, b / eb, m,
                        m / em);
        }
        // What the true-peak mode costs, against our sample-peak plugin and
        // against the peer that oversamples.
        const struct
        {
            const char *label, *tp, *subject;
        } ratios[] = {{"true peak / sample peak", "vomra-tarn true peak", "vomra-tarn"},
                      {"the same, SSE2", "vomra-tarn true peak, SSE2", "vomra-tarn, SSE2"},
                      {"true peak / lsp 4x", "vomra-tarn true peak", "lsp limiter_stereo, 4x"}};
        for (const auto &r : ratios) {
            const double ob = get(rep.best, r.subject), om = get(rep.mean, r.subject);
            if (get(rep.best, r.tp) == 0.0 || ob == 0.0) continue;
            std::printf("%-6d %-26s %12s %10.2f %12s %10.2f\n", block, r.label, "",
                        get(rep.best, r.tp) / ob, "", get(rep.mean, r.tp) / om);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    for (int block : BLOCKS) {
        benchmark::RegisterBenchmark("engine", bm_engine, false)
            ->ArgName("block")->Arg(block)->UseManualTime()->Repetitions(10)->MinTime(0.03);
        benchmark::RegisterBenchmark("engine, true peak", bm_engine, true)
            ->ArgName("block")->Arg(block)->UseManualTime()->Repetitions(10)->MinTime(0.03);
        for (const Subject &s : SUBJECTS)
            benchmark::RegisterBenchmark(s.name, bm_plugin, &s)
                ->ArgName("block")->Arg(block)->UseManualTime()->Repetitions(10)->MinTime(0.03);
    }
    // Interleave the repetitions unless told otherwise, so that all of them
    // see the same machine.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.finish();
    print_table(rep);
    return 0;
}

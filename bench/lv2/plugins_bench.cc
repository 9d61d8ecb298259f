// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The stereo plugin, hosted through lilv, beside the engine alone and
// beside Debian's LV2 look-ahead limiters (swh-lv2's fastLookaheadLimiter,
// lsp-plugins-lv2's limiter_stereo) where they are installed, at 48 kHz on
// the same music-like signal with peaks over the threshold. As in a host,
// each period's buffers are filled just before the call and only the call
// is timed. Only ratios measured in one run mean anything on a noisy
// machine: the repetitions of all benchmarks are interleaved, and the run
// ends with a table of the fastest single call of each, which a busy
// machine spoils far less than an average (a call that was preempted or
// found its data evicted is simply not the fastest).
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tarnex.h"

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

// ---------------------------------------------------------------- lilv

// The one feature the peers require: URIDs for their atom ports.
struct Urids
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) {
                         auto &ids = static_cast<Urids *>(h)->ids;
                         auto it = ids.emplace(uri, (LV2_URID) ids.size() + 1).first;
                         return it->second;
                     }};
    LV2_Feature feature{LV2_URID__map, &map};
};

struct World
{
    LilvWorld *world = lilv_world_new();
    Urids urids;
    World()
    {
        // This build's bundle first, then the system's plugins.
        LilvNode *path = lilv_new_string(world, VT_LV2_PATH ":/usr/lib/lv2");
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world);
    }
    ~World() { lilv_world_free(world); }
    static World &get()
    {
        static World w;
        return w;
    }
};

struct Subject
{
    const char *name;
    const char *uri;
    // Control values that make each limiter work as hard as ours: a
    // threshold of -3 dB and a release of 50 ms; the rest stay at their
    // defaults.
    std::map<std::string, float> controls;
};

const Subject SUBJECTS[] = {
    {"vomra-tarn", "urn:vomra-tarn:limiter-2", {{"threshold", -3.0f}, {"release", 50.0f}}},
    // Away from unity the gain stage multiplies instead of copying.
    {"vomra-tarn, input +6 dB", "urn:vomra-tarn:limiter-2",
     {{"input", 6.0f}, {"threshold", -3.0f}, {"release", 50.0f}}},
    {"swh fastLookaheadLimiter", "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
     {{"limit", -3.0f}, {"release", 0.05f}}},
    {"lsp limiter_stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", 0.70794578f}, {"rt", 50.0f}}},
};

// One plugin instance with every port connected: audio to the period's
// buffers, controls to their values, atom ports to empty sequences.
class Hosted
{
public:
    Hosted(const Subject &s, Period &p)
    {
        World &w = World::get();
        LilvNode *uri = lilv_new_uri(w.world, s.uri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
        lilv_node_free(uri);
        if (!plugin) return;
        const LV2_Feature *features[] = {&w.urids.feature, nullptr};
        inst = lilv_plugin_instantiate(plugin, RATE, features);
        if (!inst) return;
        LilvNode *audio = lilv_new_uri(w.world, LILV_URI_AUDIO_PORT);
        LilvNode *control = lilv_new_uri(w.world, LILV_URI_CONTROL_PORT);
        LilvNode *atom = lilv_new_uri(w.world, LV2_ATOM__AtomPort);
        LilvNode *input = lilv_new_uri(w.world, LILV_URI_INPUT_PORT);
        const uint32_t n = lilv_plugin_get_num_ports(plugin);
        values.assign(n, 0.0f);
        atoms.resize(n);
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        int ain = 0, aout = 0;
        for (uint32_t i = 0; i < n; i++) {
            const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
            const bool is_in = lilv_port_is_a(plugin, port, input);
            const std::string sym = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (lilv_port_is_a(plugin, port, audio)) {
                float *buf = is_in ? p.in[ain++ % CHANNELS].data() : p.out[aout++ % CHANNELS].data();
                lilv_instance_connect_port(inst, i, buf);
            } else if (lilv_port_is_a(plugin, port, control)) {
                values[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
                auto it = s.controls.find(sym);
                if (it != s.controls.end()) values[i] = it->second;
                lilv_instance_connect_port(inst, i, &values[i]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                atoms[i].assign(8192 / sizeof(uint64_t), 0);
                lilv_instance_connect_port(inst, i, atoms[i].data());
                atom_ports.push_back({i, is_in});
            } else {
                atoms[i].assign(8192 / sizeof(uint64_t), 0);
                lilv_instance_connect_port(inst, i, atoms[i].data());
            }
        }
        for (LilvNode *node : {audio, control, atom, input}) lilv_node_free(node);
        seq = w.urids.map.map(w.urids.map.handle, LV2_ATOM__Sequence);
        chunk = w.urids.map.map(w.urids.map.handle, LV2_ATOM__Chunk);
        lilv_instance_activate(inst);
    }
    ~Hosted()
    {
        if (!inst) return;
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
    }
    bool ok() const { return inst != nullptr; }
    // Untimed: empty input sequences, output sequences with room.
    void prepare()
    {
        for (auto &a : atom_ports) {
            auto *s = reinterpret_cast<LV2_Atom_Sequence *>(atoms[a.first].data());
            s->atom.type = a.second ? seq : chunk;
            s->atom.size = a.second ? sizeof(LV2_Atom_Sequence_Body) : 8192 - sizeof(LV2_Atom);
            s->body.unit = 0;
            s->body.pad = 0;
        }
    }
    void run(int frames) { lilv_instance_run(inst, (uint32_t) frames); }

private:
    const LilvPlugin *plugin = nullptr;
    LilvInstance *inst = nullptr;
    std::vector<float> values;
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<std::pair<uint32_t, bool>> atom_ports;
    LV2_URID seq = 0, chunk = 0;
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

void bm_engine(benchmark::State &st)
{
    const int block = static_cast<int>(st.range(0));
    Tarnex e;
    e.setup(CHANNELS, (float) RATE, -3.0f, 0.05f);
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
    Hosted h(*s, p);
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
// fastest repetition's mean, for the closing table.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> best, mean;  // ns per channel-frame

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            const std::string k = r.run_name.function_name + "/" + r.run_name.args;
            const double b = r.counters.at("best_ns_per_ch_frame").value;
            const double m = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) /
                             (CHANNELS * std::stod(r.run_name.args.substr(6)));
            if (best[k] == 0.0 || b < best[k]) best[k] = b;
            if (mean[k] == 0.0 || m < mean[k]) mean[k] = m;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_table(const Collector &rep)
{
    std::printf("\n%-6s %-26s %12s %10s %12s %10s\n", "block", "stereo, 48 kHz", "fastest call",
                "x engine", "fastest mean", "x engine");
    std::printf("%-6s %-26s %12s %10s %12s %10s\n", "", "", "ns/ch-frame", "", "ns/ch-frame", "");
    for (int block : BLOCKS) {
        auto get = [&](const std::map<std::string, double> &m, const std::string &w) {
            auto it = m.find(w + "/block:" + std::to_string(block));
            return it == m.end() ? 0.0 : it->second;
        };
        const double eb = get(rep.best, "engine"), em = get(rep.mean, "engine");
        std::printf("%-6d %-26s %12.3f %10.2f %12.3f %10.2f\n", block, "engine alone", eb, 1.0, em,
                    1.0);
        for (const Subject &s : SUBJECTS) {
            const double b = get(rep.best, s.name), m = get(rep.mean, s.name);
            if (b == 0.0) {
                std::printf("%-6d %-26s %12s\n", block, s.name, "not installed");
                continue;
            }
            std::printf("%-6d %-26s %12.3f %10.2f %12.3f %10.2f\n", block, s.name, b, b / eb, m,
                        m / em);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    for (int block : BLOCKS) {
        benchmark::RegisterBenchmark("engine", bm_engine)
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
    print_table(rep);
    return 0;
}

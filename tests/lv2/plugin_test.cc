// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The limiter plugins hosted through lilv give, bit for bit, what the
// program's JACK path gives for the same audio and the same knob moves;
// they report the engine's delay and the meter's reduction, and survive
// what hosts and broken upstream plugins do to them.

#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/engine/harness.h"
#include "tests/lv2/program_path.h"
#include "tests/support/lv2host.h"
#include "tests/support/releasemeasure.h"
#include "tests/support/tpsignals.h"

namespace {

using vt_engine::Signal;
using vt_lv2::ProgramPath;

const int LAYOUTS[] = {1, 2, 6, 8};
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

struct Knobs
{
    float input, threshold, release;  // dB, dB, ms
};

// Knob positions taken in turn, a new one every `every` frames: ramps up
// and down, threshold and release changes alone and together, and an
// input change small enough to end in a short correction ramp.
const Knobs SCHEDULE[] = {
    {0.0f, -6.0f, 10.0f},   {12.0f, -6.0f, 10.0f},  {12.0f, -1.5f, 1.0f},
    {-10.0f, -10.0f, 1000.0f}, {30.0f, 0.0f, 50.0f}, {6.0f, -3.0f, 3.3f},
    {6.0000005f, -3.0f, 3.3f}, {0.0f, -0.5f, 200.0f},
};

// Runs the plugin and the program path side by side over `in`, in blocks of
// the given sizes taken in turn (a 0 is a run of no frames), the knobs
// moving from block to block. Checks output, reduction and latency after
// every block. In place: the host passes the same buffer as in and out.
void expect_same(const vt::Lv2world &world, int channels, uint32_t rate, const Signal &in,
                 const std::vector<int> &blocks, int every, bool in_place, bool tp = false)
{
    const int frames = (int) in[0].size();
    vt::Lv2limiter plug(world, channels, rate, 0, tp);
    ASSERT_TRUE(plug.ok());
    plug.activate();
    ProgramPath prog(channels, rate, SCHEDULE[0].input, tp);
    const float delay = (float) prog.engine.delay_len;

    Signal got(channels, std::vector<float>(frames)), want = got;
    float last_reduction = 0.0f;
    std::vector<const float *> pi(channels);
    std::vector<float *> wo(channels);
    int pos = 0;
    for (size_t b = 0; pos < frames; b++) {
        const int k = std::min(blocks[b % blocks.size()], frames - pos);
        const Knobs &kn = SCHEDULE[(pos / every) % (sizeof SCHEDULE / sizeof SCHEDULE[0])];
        plug.input = kn.input;
        plug.threshold = kn.threshold;
        plug.release = kn.release;
        prog.knobs(kn.input, kn.threshold, kn.release);
        for (int c = 0; c < channels; c++) {
            float *o = got[c].data() + pos;
            if (in_place) std::copy(in[c].begin() + pos, in[c].begin() + pos + k, o);
            plug.connect_audio(c, in_place ? o : in[c].data() + pos, o);
            pi[c] = in[c].data() + pos;
            wo[c] = want[c].data() + pos;
        }
        plug.run(k);
        prog.period(pi.data(), wo.data(), k);
        // The place is spelled out only for a failure: building it for each
        // of tens of thousands of blocks slowed the sanitizer runs.
        auto at = [&] { return "block " + std::to_string(b) + " at frame " + std::to_string(pos); };
        ASSERT_EQ(plug.latency, delay) << at();
        if (k > 0) last_reduction = prog.take_reduction();
        ASSERT_TRUE(vt_engine::same_bits("reduction", plug.reduction, last_reduction)) << at();
        for (int c = 0; c < channels; c++) {
            ASSERT_TRUE(vt_engine::same_bits("output", got[c].data() + pos, want[c].data() + pos, k))
                << at() << ", channel " << c;
        }
        pos += k;
    }
}

struct Pattern
{
    const char *name;
    std::vector<int> blocks;
};

TEST(PluginExact, EqualsTheProgramPathForEveryRateBlockAndLayout)
{
    vt::Lv2world world;
    const uint32_t rates[] = {44100, 48000, 96000};
    const Pattern patterns[] = {
        {"1", {1}},
        {"64", {64}},
        {"256", {256}},
        // Blocks that cut ramps and subdivisions anywhere, runs of no
        // frames, and one longer than a ramp.
        {"irregular", {7, 300, 1, 0, 1601, 33, 511, 2, 0, 129}},
    };
    int n = 0;
    for (uint32_t rate : rates) {
        for (int channels : LAYOUTS) {
            // Peaks up to about 8 dB over full scale before the input gain.
            const int frames = (int) rate * 3 / 10;
            Signal in = vt_engine::music(channels, frames, (float) rate, 2.5, 7 + channels);
            for (const Pattern &p : patterns) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) +
                             " channels, blocks " + p.name);
                expect_same(world, channels, rate, in, p.blocks, (int) rate / 25, n++ % 2);
                if (HasFatalFailure()) return;
                // The true-peak plugin too, in every other pattern.
                if (n % 2) continue;
                SCOPED_TRACE("true peak");
                expect_same(world, channels, rate, in, p.blocks, (int) rate / 25, n % 4, true);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// What the host puts on a control port, and what the limiter must take
// from it: out of range is clamped, a NaN leaves the value before it.
TEST(PluginControls, OutOfRangeIsClampedAndNaNIgnored)
{
    struct Case
    {
        Knobs port, used;
    } cases[] = {
        {{6.0f, -3.0f, 100.0f}, {6.0f, -3.0f, 100.0f}},
        {{45.0f, 2.0f, 5000.0f}, {30.0f, 0.0f, 1000.0f}},
        {{NaN, NaN, NaN}, {30.0f, 0.0f, 1000.0f}},
        {{-40.0f, -30.0f, 0.0f}, {-10.0f, -10.0f, 1.0f}},
        {{NaN, -6.0f, NaN}, {-10.0f, -6.0f, 1.0f}},
        {{INF, -INF, -INF}, {30.0f, -10.0f, 1.0f}},
        {{12.0f, NaN, 20.0f}, {12.0f, -10.0f, 20.0f}},
    };
    vt::Lv2world world;
    const uint32_t rate = 48000;
    const int block = 2000, channels = 2;
    Signal in = vt_engine::music(channels, block * 7, rate, 1.5, 3);
    vt::Lv2limiter plug(world, channels, rate, block);
    ASSERT_TRUE(plug.ok());
    plug.activate();
    ProgramPath prog(channels, rate, 6.0f);
    Signal want(channels, std::vector<float>(block));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case &c = cases[i];
        plug.input = c.port.input;
        plug.threshold = c.port.threshold;
        plug.release = c.port.release;
        prog.knobs(c.used.input, c.used.threshold, c.used.release);
        std::vector<const float *> pi(channels);
        std::vector<float *> wo(channels);
        for (int ch = 0; ch < channels; ch++) {
            std::copy(in[ch].begin() + i * block, in[ch].begin() + (i + 1) * block,
                      plug.in[ch].begin());
            pi[ch] = plug.in[ch].data();
            wo[ch] = want[ch].data();
        }
        plug.run(block);
        prog.period(pi.data(), wo.data(), block);
        for (int ch = 0; ch < channels; ch++)
            ASSERT_TRUE(vt_engine::same_bits("output", plug.out[ch].data(), want[ch].data(), block));
    }
}

// The port "auto" turns the automatic release on above 0 and off at 0 or
// below, a NaN leaving it as it was, from the next run on, in the middle
// of a signal: the output is what the program path gives with the same
// switches. With it on, a low note comes out clean at a fast release.
TEST(PluginAutoRelease, TheToggleReachesTheEngineAndLowNotesComeOutClean)
{
    vt::Lv2world world;
    const uint32_t rate = 48000;
    const int block = 4800, channels = 2;
    const struct
    {
        float port;
        bool on;
    } steps[] = {{0.0f, false}, {1.0f, true}, {0.0f, false}, {0.5f, true}, {NaN, true},
                 {-1.0f, false}, {NaN, false}, {1.0f, true}};
    const int frames = block * (int) (sizeof steps / sizeof steps[0]);
    // A low note, 9 dB over the threshold, under music-like signal.
    Signal in = vt_engine::music(channels, frames, rate, 0.4, 9);
    const Signal note = vt_release::sine(rate, 60.0, 9.0, channels);
    for (int c = 0; c < channels; c++)
        for (int i = 0; i < frames; i++) in[c][i] += note[c][i % note[c].size()];
    for (bool tp : {false, true}) {
        SCOPED_TRACE(tp ? "true peak" : "sample peak");
        vt::Lv2limiter plug(world, channels, rate, block, tp);
        ASSERT_TRUE(plug.ok());
        plug.activate();
        ProgramPath prog(channels, rate, 0.0f, tp);
        plug.threshold = -6.0f;
        prog.knobs(0.0f, -6.0f, 10.0f);
        Signal want(channels, std::vector<float>(block));
        for (size_t s = 0; s < sizeof steps / sizeof steps[0]; s++) {
            SCOPED_TRACE("step " + std::to_string(s));
            plug.auto_release = steps[s].port;
            prog.auto_release(steps[s].on);
            std::vector<const float *> pi(channels);
            std::vector<float *> wo(channels);
            for (int c = 0; c < channels; c++) {
                std::copy(in[c].begin() + s * block, in[c].begin() + (s + 1) * block,
                          plug.in[c].begin());
                pi[c] = plug.in[c].data();
                wo[c] = want[c].data();
            }
            plug.run(block);
            prog.period(pi.data(), wo.data(), block);
            for (int c = 0; c < channels; c++)
                ASSERT_TRUE(
                    vt_engine::same_bits("output", plug.out[c].data(), want[c].data(), block));
        }
    }
    // A 100 Hz sine 6 dB over, at 10 ms, as a host runs the plugin.
    for (bool tp : {false, true}) {
        SCOPED_TRACE(tp ? "true peak" : "sample peak");
        const Signal sine = vt_release::sine(rate, 100.0, 6.0, channels);
        const int n = (int) sine[0].size();
        vt::Lv2limiter plug(world, channels, rate, n, tp);
        plug.activate();
        plug.threshold = (float) vt_release::THRESHOLD_DB;
        plug.auto_release = 1.0f;
        plug.in = sine;
        for (int pos = 0; pos < n; pos += 256) {
            for (int c = 0; c < channels; c++)
                plug.connect_audio(c, &plug.in[c][pos], &plug.out[c][pos]);
            plug.run(std::min(256, n - pos));
        }
        EXPECT_LE(vt_release::thdn_db(plug.out[0], rate, 100.0), -80.0);
    }
}

TEST(PluginLatency, IsTheEngineDelayAtTheHostRate)
{
    struct
    {
        double rate;
        float frames, tp_frames;
    } cases[] = {{8000, 16, 40},    {44100, 56, 64},   {48000, 64, 72},
                 {88200, 112, 128}, {96000, 128, 144}, {192000, 256, 288}};
    vt::Lv2world world;
    for (auto &c : cases) {
        for (int channels : LAYOUTS) {
            for (bool tp : {false, true}) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(channels) +
                             " channels" + (tp ? ", true peak" : ""));
                vt::Lv2limiter plug(world, channels, c.rate, 16, tp);
                ASSERT_TRUE(plug.ok());
                plug.activate();
                // Hosts ask with a run of no frames, before any audio.
                plug.run(0);
                EXPECT_EQ(plug.latency, tp ? c.tp_frames : c.frames);
                Tarnex e;
                e.setup(channels, (float) c.rate, 0.0f, 0.01f, tp);
                EXPECT_EQ(plug.latency, (float) e.delay_len);
            }
        }
    }
}

// Runs `in` through a fresh true-peak stereo plugin at the knobs given, in
// blocks taken in turn; returns the output and the latency it reported.
Signal tp_run(const vt::Lv2world &world, double rate, const Signal &in, const Knobs &k,
              const std::vector<int> &blocks, float *latency)
{
    const int frames = (int) in[0].size();
    vt::Lv2limiter plug(world, 2, rate, 0, true);
    plug.activate();
    plug.input = k.input;
    plug.threshold = k.threshold;
    plug.release = k.release;
    Signal out(2, std::vector<float>(frames));
    for (int pos = 0, b = 0; pos < frames; b++) {
        const int n = std::min(blocks[b % blocks.size()], frames - pos);
        for (int c = 0; c < 2; c++) plug.connect_audio(c, &in[c][pos], &out[c][pos]);
        plug.run(n);
        pos += n;
    }
    *latency = plug.latency;
    return out;
}

// The true-peak plugins' ceiling as a host sees it: the input gain set on
// the plugin's own control, the host's blocks of 64, 256 or any size.
TEST(PluginTruePeak, HoldsTheCeilingBetweenSamples)
{
    vt::Lv2world world;
    int n = 0;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const int frames = (int) (rate * 0.3);
        for (const vt_tp::SignalKind &s : vt_tp::SIGNALS) {
            const Signal in = vt_tp::make(s, rate, 2, frames, 0.0, 31 + n);
            for (float input : {0.0f, 12.0f}) {
                Signal loud = in;
                for (auto &ch : loud)
                    for (float &x : ch) x *= powf(10.0f, input / 20.0f);
                const double in_true = vt_tp::peaks(loud, 0, frames - 64).true_db;
                for (float threshold : {-1.0f, -6.0f}) {
                    ++n;
                    float latency;
                    const Signal out = tp_run(world, rate, in, {input, threshold, 10.0f},
                                              vt_tp::blocks(n % 3, n), &latency);
                    // The input gain starts at the value set: nothing to skip.
                    const vt_tp::Peaks p = vt_tp::peaks(out, 0, frames - 64);
                    const double steady = vt_tp::peaks(out, frames / 5, frames - 64).true_db;
                    EXPECT_EQ(vt_tp::faults(p, steady, in_true, threshold,
                                            vt_tp::needless_bound(s, rate)),
                              "")
                        << s.name << " at " << rate << " Hz, input " << input << " dB, threshold "
                        << threshold << " dB, blocks " << n % 3;
                }
            }
        }
    }
}

// Below the threshold, in sample and in true peak, the audio passes bit for
// bit, exactly `latency` frames late.
TEST(PluginTruePeak, QuietInputPassesBitForBitLateByTheLatency)
{
    vt::Lv2world world;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int b = 0; b < 3; b++) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, blocks " + std::to_string(b));
            const int frames = 20000;
            Signal in = vt_engine::music(2, frames, (float) rate, 1.0, 21 + b);
            // 2 dB under the threshold, more than the detector reads too high.
            const double scale = pow(10.0, (-3.0 - vt_tp::peaks(in, 0, frames).true_db) / 20.0);
            for (auto &ch : in)
                for (float &x : ch) x = (float) (x * scale);
            float latency;
            const Signal out = tp_run(world, rate, in, {0.0f, -1.0f, 10.0f}, vt_tp::blocks(b, 3),
                                      &latency);
            const int d = (int) latency;
            ASSERT_EQ((float) d, latency);
            ASSERT_GT(d, 0);
            for (int c = 0; c < 2; c++) {
                std::vector<float> want(frames, 0.0f);
                std::copy(in[c].begin(), in[c].end() - d, want.begin() + d);
                ASSERT_TRUE(vt_engine::same_bits("output", out[c].data(), want.data(), frames));
            }
        }
    }
}

TEST(PluginRate, BelowEightKilohertzIsRefused)
{
    struct
    {
        double rate;
        bool ok;
    } cases[] = {{7999.0, false}, {0.0, false}, {-48000.0, false}, {8000.0, true}, {384000.0, true}};
    vt::Lv2world world;
    for (auto &c : cases)
        for (int channels : LAYOUTS)
            EXPECT_EQ(vt::Lv2limiter(world, channels, c.rate, 1).ok(), c.ok)
                << c.rate << " Hz, " << channels << " channels";
}

// Runs `in` through a fresh activated instance in blocks of 256.
Signal fresh_run(const vt::Lv2world &world, const Signal &in, const Knobs &k)
{
    const int channels = (int) in.size(), frames = (int) in[0].size();
    vt::Lv2limiter plug(world, channels, 48000, 256);
    plug.activate();
    Signal out(channels, std::vector<float>(frames));
    plug.input = k.input;
    plug.threshold = k.threshold;
    plug.release = k.release;
    for (int pos = 0; pos < frames; pos += 256) {
        for (int c = 0; c < channels; c++) plug.connect_audio(c, &in[c][pos], &out[c][pos]);
        plug.run(std::min(256, frames - pos));
    }
    return out;
}

// A broken client upstream sends NaN and Inf: those samples come out as
// silence, and everything else exactly as if they had been silence, so the
// limiter's state is not poisoned; and as the program gives it.
TEST(PluginBadInput, NonFiniteSamplesComeOutAsSilence)
{
    vt::Lv2world world;
    const Knobs k = {6.0f, -3.0f, 50.0f};
    for (int channels : LAYOUTS) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int frames = 48000 / 4;
        Signal bad = vt_engine::music(channels, frames, 48000, 2.0, 11);
        Signal silent = bad;
        const float poison[] = {NaN, INF, -INF, -NaN};
        for (int i = 0; i < 40; i++) {
            const int c = i % channels, at = 500 + i * 263 + (i % 3) * 7;
            for (int j = 0; j < 1 + i % 9; j++) {
                bad[c][at + j] = poison[(i + j) % 4];
                silent[c][at + j] = 0.0f;
            }
        }
        Signal got = fresh_run(world, bad, k), want = fresh_run(world, silent, k);
        for (int c = 0; c < channels; c++)
            ASSERT_TRUE(vt_engine::same_bits("output", got[c].data(), want[c].data(), frames));
        ProgramPath prog(channels, 48000, k.input);
        prog.knobs(k.input, k.threshold, k.release);
        Signal p(channels, std::vector<float>(frames));
        std::vector<const float *> pi(channels);
        std::vector<float *> po(channels);
        for (int pos = 0; pos < frames; pos += 256) {
            for (int c = 0; c < channels; c++) {
                pi[c] = &bad[c][pos];
                po[c] = &p[c][pos];
            }
            prog.period(pi.data(), po.data(), std::min(256, frames - pos));
        }
        for (int c = 0; c < channels; c++)
            ASSERT_TRUE(vt_engine::same_bits("program", got[c].data(), p[c].data(), frames));
    }
}

// activate() gives a fresh limiter; run() before it, or with audio ports
// the host has not connected, does no harm.
TEST(PluginLifecycle, ActivateStartsFreshAndOddHostsDoNoHarm)
{
    vt::Lv2world world;
    const Knobs k = {0.0f, 0.0f, 10.0f};
    const int frames = 4096;
    for (int channels : LAYOUTS) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        Signal loud = vt_engine::music(channels, frames, 48000, 4.0, 5);
        Signal in = vt_engine::music(channels, frames, 48000, 1.5, 6);
        const Signal want = fresh_run(world, in, k);

        vt::Lv2limiter plug(world, channels, 48000, frames);
        // Before activate: the limiter is already set up.
        plug.in = in;
        plug.run(frames);
        for (int c = 0; c < channels; c++)
            ASSERT_TRUE(vt_engine::same_bits("before activate", plug.out[c].data(), want[c].data(), frames));
        // Loud audio pulls the gain down; deactivate, activate: fresh again.
        plug.activate();
        plug.in = loud;
        plug.run(frames);
        EXPECT_GT(plug.reduction, 6.0f);
        plug.deactivate();
        plug.activate();
        plug.in = in;
        for (int pos = 0; pos < frames; pos += 256) {
            for (int c = 0; c < channels; c++)
                plug.connect_audio(c, &plug.in[c][pos], &plug.out[c][pos]);
            plug.run(256);
        }
        for (int c = 0; c < channels; c++)
            ASSERT_TRUE(vt_engine::same_bits("after activate", plug.out[c].data(), want[c].data(), frames));

        // Audio ports left unconnected: nothing is touched, the latency
        // is still reported.
        vt::Lv2limiter bare(world, channels, 48000, 1);
        bare.activate();
        for (int c = 0; c < channels; c++) bare.connect_audio(c, nullptr, nullptr);
        bare.run(512);
        EXPECT_EQ(bare.latency, 64.0f);
    }
}

}  // namespace

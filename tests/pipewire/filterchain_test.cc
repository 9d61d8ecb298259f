// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The shipped filter-chain configuration in a private headless PipeWire
// that sees only this build's LV2 bundle: it makes the "Limiter" sink, and
// what is played into that sink comes out of its output stream limited.
// No session manager runs, so the test does its two jobs here: it gives
// the sink and its stream their ports (PortConfig) and links them.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pipewire/follow.h"
#include "tests/support/lv2host.h"
#include "tests/support/support.h"

namespace {

const unsigned RATE = 48000;
const char *SINK = "vomra-tarn-limiter", *STREAM = "vomra-tarn-limiter-output";
const float THRESHOLD_DB = -1.0f;  // as the shipped file sets it

// Node ids by node.name, from `pw-cli ls Node`.
int node_id(const vt::PipeWire &pw, const std::string &name)
{
    std::string out;
    if (pw.tool({"pw-cli", "ls", "Node"}, &out) != 0) return -1;
    std::istringstream in(out);
    std::string line;
    int id = -1;
    while (std::getline(in, line)) {
        if (sscanf(line.c_str(), " id %d,", &id) == 1) continue;
        if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
    }
    return -1;
}

// What a session manager would do: the sink's inputs and its stream's
// outputs as one float port per channel.
bool configure_ports(const vt::PipeWire &pw, int id, const char *direction)
{
    std::string cfg = std::string("{ \"direction\": \"") + direction +
                      "\", \"mode\": \"dsp\", \"monitor\": false, \"control\": false, "
                      "\"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", "
                      "\"format\": \"F32P\", \"rate\": " + std::to_string(RATE) +
                      ", \"channels\": 2, \"position\": [ \"FL\", \"FR\" ] } }";
    return pw.tool({"pw-cli", "set-param", std::to_string(id), "PortConfig", cfg}) == 0;
}

std::vector<float> sine(float amplitude, double hz, size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++)
        v[i] = amplitude * (float) sin(2 * M_PI * hz * (double) i / RATE);
    return v;
}

vt::PipeWireSetup limiter_setup()
{
    vt::PipeWireSetup s;
    s.fragments = {std::string(VT_SOURCE_DIR) + "/share/limiter-sink.conf"};
    s.env = {"LV2_PATH=" + vt::lv2_path()};
    return s;
}

class LimiterSink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pw.running()) << pw.log();
        pw.use_here();
        int sink = -1, stream = -1;
        ASSERT_TRUE(vt::wait_for([&] {
            sink = node_id(pw, SINK);
            stream = node_id(pw, STREAM);
            return sink >= 0 && stream >= 0;
        })) << "no Limiter sink:\n" << pw.log();
        ASSERT_TRUE(configure_ports(pw, sink, "Input"));
        ASSERT_TRUE(configure_ports(pw, stream, "Output"));
        player.reset(new vt::JackPeer(pw.name(), 2, "player"));
        recorder.reset(new vt::JackPeer(pw.name(), 2, "recorder"));
        const char *ch[] = {"FL", "FR"};
        for (int c = 0; c < 2; c++) {
            std::string n = std::to_string(c + 1);
            std::string in = std::string(SINK) + ":playback_" + ch[c];
            std::string out = std::string(STREAM) + ":output_" + ch[c];
            ASSERT_TRUE(vt::wait_for([&] {
                return pw.tool({"pw-link", "player:play_" + n, in}) == 0;
            })) << in;
            ASSERT_EQ(pw.tool({"pw-link", out, "recorder:rec_" + n}), 0) << out;
        }
        // The two links inside the filter chain's pair of streams count too.
        ASSERT_TRUE(vt::wait_for([&] { return pw.active_links() >= 4; }))
            << pw.active_links() << " links active";
    }
    long take(const std::vector<std::vector<float>> &sig, size_t frames)
    {
        // The recorder runs first, so that the whole take is in its record.
        EXPECT_TRUE(recorder->start({}, frames));
        EXPECT_TRUE(vt::wait_for([&] { return recorder->started(); }));
        EXPECT_TRUE(player->start(sig, frames));
        EXPECT_TRUE(recorder->wait_done(30000)) << pw.log();
        EXPECT_TRUE(player->wait_done(30000));
        return (long) player->start_frame() - (long) recorder->start_frame();
    }

    vt::PipeWire pw{limiter_setup()};
    std::unique_ptr<vt::JackPeer> player, recorder;
};

TEST_F(LimiterSink, PassesQuietAudioAndLimitsLoudAudio)
{
    // The sink's plugin, the true-peak one: its look-ahead at this rate, as
    // it reports it to hosts.
    vt::Lv2world world;
    vt::Lv2limiter probe(world, 2, RATE, 64, true);
    ASSERT_TRUE(probe.ok());
    probe.activate();
    probe.run(64);
    const long latency = lrintf(probe.latency);

    const size_t frames = RATE / 2;
    std::vector<std::vector<float>> quiet = {vt_pw::noise(0.25f, frames, 5),
                                             vt_pw::noise(0.25f, frames, 6)};
    // Room for the recorder's head start on the player, which a loaded
    // machine stretches (1280 frames seen), and for the latency.
    const long head_start = 8192;
    long offset = take(quiet, frames + head_start + 1024);
    ASSERT_GE(offset, 0);
    ASSERT_LE(offset, head_start) << "the recorder began too long before the player";
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        const std::vector<float> &rec = recorder->recorded(c);
        size_t onset = std::find_if(rec.begin(), rec.end(), [](float x) { return x != 0; }) -
                       rec.begin();
        ASSERT_LT(onset, rec.size()) << "nothing came out of the Limiter";
        long delay = (long) onset - offset;
        printf("[ filter-chain ] delay %ld frames, plugin latency %ld\n", delay, latency);
        EXPECT_EQ(delay, latency);
        vt_pw::Follow f = vt_pw::follow(quiet[c], rec, offset + delay);
        EXPECT_EQ(f.wrong, 0u) << "samples changed of " << frames;
        EXPECT_GE(f.reached, frames) << "the recording ended early";
        EXPECT_LE(f.skips, vt_pw::skip_limit(frames)) << "cycles skipped";
    }

    // 30 dB over the threshold comes out at it, within the engine's
    // overshoot, which grows with level and frequency: measured at 30 dB
    // over, 1.00083 at 1 kHz, 1.0016 at 1.5 kHz, at most 1.0044 (11.7 kHz)
    // for sines from 40 Hz to 12 kHz. The true-peak detector reads low
    // tones up to 0.2 dB high (its window's ripple), so they may come out
    // that much under. (A skipped cycle changes what the limiter sees, so
    // this take is not compared sample for sample.)
    const float limit = powf(10.0f, THRESHOLD_DB / 20.0f);
    const float amp = limit * powf(10.0f, 30.0f / 20.0f);
    take({sine(amp, 997, frames), sine(amp, 1503, frames)}, frames + head_start + 1024);
    for (int c = 0; c < 2; c++) {
        const std::vector<float> &rec = recorder->recorded(c);
        float peak = 0;
        for (float x : rec) peak = std::max(peak, fabsf(x));
        EXPECT_LE(peak, limit * 1.0045f) << "channel " << c + 1;
        EXPECT_GE(peak, limit * 0.975f) << "channel " << c + 1;
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The stereo plugin in two hosts of Debian's, each seeing only this build's
// bundle: lv2apply over a WAV file, and jalv as a client of a private jackd.
// What they give must be what the plugin gives when hosted through lilv
// here, which the plugin tests hold equal to the program's JACK path.

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/lv2host.h"
#include "tests/support/support.h"

namespace {

typedef std::vector<std::vector<float>> Audio;  // one vector per channel

const unsigned RATE = 48000;
const float THRESHOLD_DB = -6.0f;
const std::string STEREO = "urn:vomra-tarn:limiter-2";

float db_to_gain(float db) { return powf(10.0f, db / 20.0f); }

// Quiet noise 6 dB under the threshold, a 1 kHz burst 30 dB over it
// (starting at a zero crossing), then quiet noise again while the gain
// recovers.
Audio test_signal()
{
    const size_t part = RATE / 4;
    Audio a(2);
    uint32_t seed = 7;
    const float quiet = db_to_gain(THRESHOLD_DB - 6.0f);
    const float loud = db_to_gain(THRESHOLD_DB + 30.0f);
    for (size_t i = 0; i < 3 * part; i++) {
        for (int c = 0; c < 2; c++) {
            seed = seed * 1664525u + 1013904223u;
            float x = quiet * ((float) (seed >> 8) / (float) (1u << 23) - 1.0f);
            if (i >= part && i < 2 * part)
                x = loud * (float) sin(2 * M_PI * (c ? 1003.0 : 997.0) * (double) (i - part) / RATE);
            a[c].push_back(x);
        }
    }
    return a;
}

// What the plugin gives when hosted here in blocks of `block` frames.
Audio hosted(const Audio &in, int block, float *latency)
{
    vt::Lv2world world;
    vt::Lv2limiter lim(world, 2, RATE, block);
    EXPECT_TRUE(lim.ok());
    lim.threshold = THRESHOLD_DB;
    lim.activate();
    Audio out(2);
    for (size_t at = 0; at < in[0].size(); at += block) {
        size_t n = std::min<size_t>(block, in[0].size() - at);
        for (int c = 0; c < 2; c++) std::copy_n(in[c].begin() + at, n, lim.in[c].begin());
        lim.run((int) n);
        for (int c = 0; c < 2; c++)
            out[c].insert(out[c].end(), lim.out[c].begin(), lim.out[c].begin() + n);
    }
    *latency = lim.latency;
    return out;
}

// ---------------------------------------------------------------- WAV

void put(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) s += (char) ((v >> (8 * i)) & 0xff);
}

uint32_t get(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t) (uint8_t) s[at + i] << (8 * i);
    return v;
}

// 32-bit float WAV, channels interleaved.
bool write_wav(const std::string &path, const Audio &a)
{
    const uint32_t ch = a.size(), frames = a[0].size(), data = frames * ch * 4;
    std::string s = "RIFF";
    put(s, 36 + data, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, 3, 2);  // IEEE float
    put(s, ch, 2);
    put(s, RATE, 4);
    put(s, RATE * ch * 4, 4);
    put(s, ch * 4, 2);
    put(s, 32, 2);
    s += "data";
    put(s, data, 4);
    for (uint32_t i = 0; i < frames; i++)
        for (uint32_t c = 0; c < ch; c++) {
            uint32_t bits;
            memcpy(&bits, &a[c][i], 4);
            put(s, bits, 4);
        }
    std::ofstream f(path, std::ios::binary);
    f << s;
    return bool(f);
}

// Reads a 32-bit float WAV (plain or extensible); empty on anything else.
Audio read_wav(const std::string &path, unsigned *rate)
{
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") || s.compare(8, 4, "WAVE")) return {};
    uint32_t ch = 0, bits = 0, tag = 0;
    for (size_t at = 12; at + 8 <= s.size();) {
        std::string id = s.substr(at, 4);
        uint32_t len = get(s, at + 4, 4);
        size_t body = at + 8;
        if (body + len > s.size()) len = s.size() - body;
        if (id == "fmt ") {
            tag = get(s, body, 2);
            ch = get(s, body + 2, 2);
            *rate = get(s, body + 4, 4);
            bits = get(s, body + 14, 2);
            if (tag == 0xfffe && len >= 26) tag = get(s, body + 24, 2);  // subformat
        } else if (id == "data") {
            if (tag != 3 || bits != 32 || ch == 0) return {};
            Audio a(ch);
            for (size_t i = 0; i + 4 * ch <= len; i += 4 * ch)
                for (uint32_t c = 0; c < ch; c++) {
                    uint32_t v = get(s, body + i + 4 * c, 4);
                    float x;
                    memcpy(&x, &v, 4);
                    a[c].push_back(x);
                }
            return a;
        }
        at = body + len + (len & 1);
    }
    return {};
}

std::string temp_path(const std::string &what)
{
    return "/tmp/" + vt::unique_tag() + "-" + what;
}

size_t differing(const std::vector<float> &a, const std::vector<float> &b, size_t from, size_t n)
{
    size_t d = 0;
    for (size_t i = from; i < from + n; i++)
        if (i >= a.size() || i >= b.size() || memcmp(&a[i], &b[i], 4) != 0) d++;
    return d;
}

float peak(const std::vector<float> &v)
{
    float p = 0;
    for (float x : v) p = std::max(p, fabsf(x));
    return p;
}

// The checks both hosts share: the quiet start passes bit for bit, delayed
// by the reported latency; the burst is limited to the threshold within
// `overshoot`.
void expect_limited_and_delayed(const Audio &in, const Audio &out, long latency, float overshoot)
{
    const size_t quiet = RATE / 4 - latency;
    const float limit = db_to_gain(THRESHOLD_DB);
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        ASSERT_GE(out[c].size(), in[c].size());
        EXPECT_EQ(differing(out[c], std::vector<float>(latency, 0.0f), 0, latency), 0u)
            << "the first " << latency << " frames are not silent";
        std::vector<float> delayed(latency, 0.0f);
        delayed.insert(delayed.end(), in[c].begin(), in[c].end());
        EXPECT_EQ(differing(out[c], delayed, latency, quiet), 0u) << "of " << quiet << " quiet frames";
        EXPECT_LE(peak(out[c]), limit * overshoot);
        EXPECT_GE(peak(out[c]), limit * 0.99f);
    }
}

TEST(Lv2apply, LimitsAWavFileAndDelaysItByTheLatency)
{
    Audio in = test_signal();
    float latency = -1;
    Audio want = hosted(in, 1, &latency);  // as lv2apply runs it
    ASSERT_EQ(latency, 64.0f) << "the plugin's latency at 48 kHz";

    std::string src = temp_path("in.wav"), dst = temp_path("out.wav");
    ASSERT_TRUE(write_wav(src, in));
    vt::Proc p({"lv2apply", "-i", src, "-o", dst, "-c", "threshold", std::to_string(THRESHOLD_DB),
                STEREO},
               {"LV2_PATH=" + vt::lv2_path()});
    int status = p.wait(60000);
    unsigned rate = 0;
    Audio out = read_wav(dst, &rate);
    unlink(src.c_str());
    unlink(dst.c_str());
    ASSERT_EQ(status, 0) << p.out() << p.err();
    ASSERT_EQ(out.size(), 2u) << "no stereo float WAV from lv2apply";
    EXPECT_EQ(rate, RATE);
    ASSERT_EQ(out[0].size(), in[0].size());
    // lv2apply runs the plugin one frame at a time. The engine then uses
    // each subdivision's new gain target only from its last sample on, a
    // little later than with whole subdivisions: measured for this burst,
    // 1.00255 against 1.00085 in blocks of 16 frames or more.
    expect_limited_and_delayed(in, out, (long) latency, 1.00256f);
    for (int c = 0; c < 2; c++)
        EXPECT_EQ(differing(out[c], want[c], 0, in[c].size()), 0u)
            << "channel " << c + 1 << ": samples unlike the plugin's hosted here";
}

TEST(Jalv, RunsThePluginAsAJackClient)
{
    vt::Jackd jackd(RATE, 256);
    ASSERT_TRUE(jackd.running());
    Audio in = test_signal();
    float latency = -1;
    Audio want = hosted(in, 256, &latency);
    std::string name = "jalv" + vt::unique_tag();
    {
        std::unique_ptr<vt::JackPeer> owner(new vt::JackPeer(jackd.name(), 2));
        vt::JackPeer &peer = *owner;
        std::unique_ptr<vt::Proc> jalv;
        for (int tries = 0; tries < 3; tries++) {
            // jalv ends when its standard input does: the test holds it open.
            jalv.reset(new vt::Proc({"jalv", "-n", name, "-x", "-c",
                                     "threshold=" + std::to_string(THRESHOLD_DB), STEREO},
                                    {"LV2_PATH=" + vt::lv2_path(),
                                     "JACK_DEFAULT_SERVER=" + jackd.name(),
                                     "JACK_NO_START_SERVER=1"},
                                    vt::Proc::PipedStdin()));
            vt::wait_for([&] { return !jalv->running() || peer.connect_to(name); }, 30000);
            // libjack gives a new client's thread one second to start; on a
            // machine loaded far beyond its cores it has been seen to miss
            // that ("Start thread error"), and jalv gives up.
            if (jalv->running() || jalv->err().find("Start thread error") == std::string::npos)
                break;
        }
        ASSERT_TRUE(jalv->running()) << jalv->err();
        ASSERT_TRUE(peer.connect_to(name)) << jalv->err();
        {
            // Freewheeling, jackd waits for every client in every period, so
            // nothing is lost to a loaded machine. The peer both feeds the
            // plugin and records it: JACK breaks that loop with one period
            // of delay, so the take comes back one period after the
            // plugin's own latency.
            const size_t frames = in[0].size();
            ASSERT_TRUE(peer.freewheel(true));
            ASSERT_TRUE(peer.start(in, frames + 4096));
            bool done = peer.wait_done(60000);
            ASSERT_TRUE(peer.freewheel(false));
            ASSERT_TRUE(done);
            const long loop = 256;
            Audio out(2);
            for (int c = 0; c < 2; c++)
                out[c].assign(peer.recorded(c).begin() + loop, peer.recorded(c).end());
            // The engine's overshoot for a burst 30 dB over, in whole
            // subdivisions.
            expect_limited_and_delayed(in, out, (long) latency, 1.00085f);
            for (int c = 0; c < 2; c++)
                EXPECT_EQ(differing(out[c], want[c], 0, frames), 0u)
                    << "channel " << c + 1 << ": samples unlike the plugin's hosted here";
        }
        // The peer goes first, as a user's other clients would, then jalv.
        owner.reset();
        jalv->close_stdin();
        EXPECT_EQ(jalv->wait(), 0) << jalv->err();
    }
}

}  // namespace

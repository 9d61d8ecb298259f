// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The stereo plugins in ffmpeg's lv2 filter, read by ffmpeg's own BS.1770
// meter (ebur128=peak=true) and by the tests' meter: the true-peak plugin
// keeps both readings under its threshold, where the sample-peak plugin
// lets the peaks between samples through. And with the automatic release
// on, low notes come out clean and a burst recovers fast.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/tarnex.h"
#include "tests/support/lv2host.h"
#include "tests/support/releasemeasure.h"
#include "tests/support/support.h"
#include "tests/support/tpsignals.h"

namespace {

const double RATE = 48000.0;
const float THRESHOLD_DB = -1.0f;

struct Take
{
    vt_tp::Signal out;
    double bs1770_db = 1000.0; // ffmpeg's true peak; 1000 if it printed none
    std::string log;
};

// "Peak:" under "True peak:" in ebur128's summary.
double bs1770_peak(const std::string &log)
{
    const size_t tp = log.rfind("True peak:");
    if (tp == std::string::npos) return 1000.0;
    const size_t at = log.find("Peak:", tp);
    return at == std::string::npos ? 1000.0 : atof(log.c_str() + at + 5);
}

// The URI's colons escaped twice: once for the filter graph, once for the
// filter's options.
std::string lv2_filter(const std::string &uri, const std::string &controls)
{
    std::string p = uri;
    for (size_t at = 0; (at = p.find(':', at)) != std::string::npos; at += 3) p.insert(at, "\\\\");
    return "lv2=p=" + p + ":c=" + controls;
}

// The stereo signal through ffmpeg and the filter graph, which ends in [o].
Take through_graph(const vt_tp::Signal &in, const std::string &graph)
{
    const std::string tag = "/tmp/" + vt::unique_tag();
    const std::string in_path = tag + "-in.raw", out_path = tag + "-out.raw";
    {
        std::ofstream f(in_path, std::ios::binary);
        for (size_t i = 0; i < in[0].size(); i++)
            for (int c = 0; c < 2; c++) f.write((const char *) &in[c][i], 4);
    }
    vt::Proc ff({"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-f", "f32le", "-ar",
                 "48000", "-ac", "2", "-i", in_path, "-filter_complex", "[0:a]" + graph,
                 "-map", "[o]", "-f", "f32le", "-y", out_path},
                {"LV2_PATH=" + vt::lv2_path()});
    Take t;
    EXPECT_EQ(ff.wait(), 0) << ff.err();
    t.log = ff.err();
    t.bs1770_db = bs1770_peak(t.log);
    std::ifstream f(out_path, std::ios::binary);
    t.out.assign(2, {});
    float x[2];
    while (f.read((char *) x, sizeof x))
        for (int c = 0; c < 2; c++) t.out[c].push_back(x[c]);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    return t;
}

// The signal through ffmpeg, the plugin at +12 dB input and the threshold,
// then ffmpeg's meter on what the plugin put out.
Take through_ffmpeg(const vt_tp::Signal &in, const std::string &uri)
{
    return through_graph(in, lv2_filter(uri, "input=12|threshold=" + std::to_string(THRESHOLD_DB)) +
                                 ",asplit[o][m];[m]ebur128=peak=true,anullsink");
}

TEST(FfmpegTruePeak, BothMetersReadTheTruePeakPluginUnderItsThreshold)
{
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // Where the sample-peak plugin lets the true peak through, by how much
    // at least (a steady tone's crests it mostly catches in time).
    const struct
    {
        vt_tp::SignalKind s;
        double sample_peak_over;
    } cases[] = {
        {{"tone near fs/4", vt_tp::TONE, 0.0}, -1.0},
        {{"tone 20 kHz", vt_tp::TONE, 20000.0}, -1.0},
        {{"white noise", vt_tp::WHITE, 0.0}, 1.0},
        {{"square burst from silence", vt_tp::SQUARE_BURST, 0.0}, 1.0},
    };
    int n = 0;
    for (const auto &c : cases) {
        const vt_tp::SignalKind &s = c.s;
        SCOPED_TRACE(s.name);
        const vt_tp::Signal in = vt_tp::make(s, RATE, 2, (int) RATE, 0.0, 50 + n++);
        const Take tp = through_ffmpeg(in, vt::limiter_uri(2, true));
        ASSERT_EQ(tp.out[0].size(), in[0].size()) << tp.log;
        // ffmpeg's resampler reads content near half the rate a little
        // differently: the same 0.1 dB as the tests' meter.
        EXPECT_LE(tp.bs1770_db, THRESHOLD_DB + 0.1) << tp.log;
        EXPECT_GE(tp.bs1770_db, THRESHOLD_DB - 1.0) << tp.log;
        const int to = (int) in[0].size() - 64;
        const double steady = vt_tp::peaks(tp.out, to / 5, to).true_db;
        EXPECT_EQ(vt_tp::faults(vt_tp::peaks(tp.out, 0, to), steady, 12.0, THRESHOLD_DB,
                                vt_tp::needless_bound(s, RATE)),
                  "");
        // The sample-peak plugin, for contrast, lets these through.
        const Take sp = through_ffmpeg(in, vt::limiter_uri(2, false));
        EXPECT_GT(sp.bs1770_db, THRESHOLD_DB + c.sample_peak_over) << sp.log;
        printf("[ BS.1770 ] %s: true-peak plugin %.1f dBTP, sample-peak plugin %.1f dBTP\n",
               s.name, tp.bs1770_db, sp.bs1770_db);
    }
}

// With the automatic release on and the release at 10 ms, both plugins
// through ffmpeg at 48 kHz, threshold -6 dB: THD+N at most -80 dB from 30
// to 200 Hz and -140 dB at 1 kHz, 6 and 12 dB over the threshold, sample
// peaks at most 0.05 dB over it; after a 20 ms burst 12 dB over, the gain
// back within 1 dB in 35 ms and within 0.1 dB in 60 ms.
TEST(FfmpegAutoRelease, LowNotesCleanAndBurstsRecoverFast)
{
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    namespace rm = vt_release;
    const std::string controls =
        "threshold=" + std::to_string(rm::THRESHOLD_DB) + "|release=10|auto=1";
    for (bool tp : {false, true}) {
        const std::string uri = vt::limiter_uri(2, tp);
        SCOPED_TRACE(uri);
        const std::string graph = lv2_filter(uri, controls) + "[o]";
        for (double over : {6.0, 12.0}) {
            for (double hz : {30.0, 60.0, 100.0, 200.0, 1000.0}) {
                SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(over) + " dB over");
                const vt_tp::Signal in = rm::sine(RATE, hz, over);
                const Take t = through_graph(in, graph);
                ASSERT_EQ(t.out[0].size(), in[0].size()) << t.log;
                EXPECT_LE(rm::thdn_db(t.out[0], RATE, hz), hz < 1000 ? -80.0 : -140.0);
                float peak = 0.0f;
                for (const auto &ch : t.out)
                    for (float x : ch) peak = std::max(peak, fabsf(x));
                EXPECT_LE(20.0 * log10(peak) - rm::THRESHOLD_DB, 0.05);
            }
        }
        const vt_tp::Signal in = rm::burst(RATE);
        const Take t = through_graph(in, graph);
        ASSERT_EQ(t.out[0].size(), in[0].size()) << t.log;
        // ffmpeg leaves the plugin's delay in: the engine's.
        Tarnex e;
        e.setup(2, (float) RATE, 0.0f, 0.01f, tp);
        const rm::Recovery r = rm::recovery(in[0], t.out[0], e.delay_len, RATE);
        EXPECT_LT(r.lowest_db, -11.0);
        EXPECT_LE(r.to_1db_ms, 35.0);
        EXPECT_LE(r.to_01db_ms, 60.0);
        printf("[ auto ] %s: back to -1 dB in %.1f ms, to -0.1 dB in %.1f ms\n", uri.c_str(),
               r.to_1db_ms, r.to_01db_ms);
    }
}

}  // namespace

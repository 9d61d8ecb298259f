// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// How clean low notes come out of the limiters and how fast they let go
// after a burst, for the docs' "Low notes and the automatic release":
//   releasequality [RATE]   (default 48000)
// Through ffmpeg's lv2 filter (and its alimiter), threshold -6 dB, at
// releases of 10, 30 and 100 ms: the THD+N of steady sines 6 and 12 dB over
// the threshold, and the recovery after a 20 ms burst 12 dB over on a
// -20 dBFS 1 kHz tone, as tests/support/releasemeasure.h measures them.
// Our stereo plugins in both modes with the automatic release off and on,
// swh-lv2's fastLookaheadLimiter where it is installed, and ffmpeg's
// alimiter. Markdown tables go to standard output.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/releasemeasure.h"
#include "tools/ffrun/ffrun.h"
#include "tools/lv2peer/peer.h"

namespace {

constexpr int CHANNELS = 2;
const double RELEASES_MS[] = {10.0, 30.0, 100.0};
const double TONES_HZ[] = {30.0, 60.0, 100.0, 200.0, 1000.0};

struct Subject
{
    const char *name;
    const char *uri;  // null: ffmpeg's alimiter
    bool ours;
    bool auto_release;
};

const Subject SUBJECTS[] = {
    {"limiter-2", "urn:vomra-tarn:limiter-2", true, false},
    {"limiter-2, auto", "urn:vomra-tarn:limiter-2", true, true},
    {"limiter-tp-2", "urn:vomra-tarn:limiter-tp-2", true, false},
    {"limiter-tp-2, auto", "urn:vomra-tarn:limiter-tp-2", true, true},
    {"swh fast look-ahead", "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter", false, false},
    {"ffmpeg alimiter", nullptr, false, false},
};

lv2peer::Controls controls(const Subject &s, double release_ms)
{
    if (!s.ours)  // swh: seconds, from 10 ms
        return {{"limit", (float) vt_release::THRESHOLD_DB},
                {"release", (float) release_ms / 1000.0f}};
    lv2peer::Controls c = {{"threshold", (float) vt_release::THRESHOLD_DB},
                           {"release", (float) release_ms}};
    if (s.auto_release) c["auto"] = 1.0f;
    return c;
}

// The filter that runs s; empty when s is a plugin that is not installed
// or lacks a control asked for.
std::string filter(const Subject &s, double release_ms, double rate, int &delay)
{
    char f[256];
    if (!s.uri) {
        // level=0: no make-up gain; latency=1: the delay taken out.
        std::snprintf(f, sizeof f, "alimiter=limit=%.6f:release=%g:level=0:latency=1",
                      vt_release::factor(vt_release::THRESHOLD_DB), release_ms);
        delay = 0;
        return f;
    }
    // ffmpeg does not make up for the plugin's delay: ask the plugin.
    const lv2peer::Controls c = controls(s, release_ms);
    std::vector<float> quiet(256, 0.0f), out(256);
    lv2peer::Peer p(s.uri, rate, c, {quiet.data()}, {out.data()});
    if (!p.ok()) return "";
    for (const auto &kv : c)
        if (std::isnan(p.control(kv.first))) return "";
    p.prepare();
    p.run(256);
    delay = (int) p.control("latency");
    std::string text = "lv2=p=" + ffrun::lv2_uri(s.uri) + ":c=";
    for (const auto &kv : c) {
        std::snprintf(f, sizeof f, "%s%s=%g", text.back() == '=' ? "" : "|", kv.first.c_str(),
                      (double) kv.second);
        text += f;
    }
    return text;
}

// The signal through ffmpeg and the filter; empty when it failed.
ffrun::Channels through(const ffrun::Channels &in, const std::string &f, double rate,
                        const ffrun::Scratch &dir)
{
    ffrun::write_raw(in, dir.path("in.raw"));
    std::vector<std::string> args = ffrun::raw_input(dir.path("in.raw"), rate, CHANNELS);
    for (const std::string &a : {std::string("-af"), f, std::string("-f"), std::string("f32le")})
        args.push_back(a);
    args.push_back(dir.path("out.raw"));
    if (!ffrun::run(args, dir.path("log"))) return {};
    return ffrun::read_raw(dir.path("out.raw"), CHANNELS);
}

void print_table(double rate, double release_ms, const ffrun::Scratch &dir)
{
    std::printf("\nTHD+N (dB) at %g kHz, threshold %+g dB, release %g ms; recovery after the "
                "burst (ms):\n\n| release %g ms |",
                rate / 1000.0, vt_release::THRESHOLD_DB, release_ms, release_ms);
    for (double over : {6.0, 12.0})
        for (double hz : TONES_HZ) std::printf(" %g Hz +%g |", hz, over);
    std::printf(" to -1 dB | to -0.1 dB |\n|---|");
    for (size_t i = 0; i < 2 * std::size(TONES_HZ) + 2; ++i) std::printf("---|");
    std::printf("\n");
    for (const Subject &s : SUBJECTS) {
        int delay = 0;
        const std::string f = filter(s, release_ms, rate, delay);
        if (f.empty()) continue;
        std::printf("| %s |", s.name);
        for (double over : {6.0, 12.0})
            for (double hz : TONES_HZ) {
                const ffrun::Channels out = through(vt_release::sine(rate, hz, over), f, rate, dir);
                if (out.empty() || out[0].empty()) std::printf(" failed |");
                else std::printf(" %.1f |", vt_release::thdn_db(out[0], rate, hz));
                std::fflush(stdout);
            }
        const ffrun::Channels in = vt_release::burst(rate);
        const ffrun::Channels out = through(in, f, rate, dir);
        if (out.empty() || out[0].empty()) {
            std::printf(" failed | failed |\n");
            continue;
        }
        const vt_release::Recovery r = vt_release::recovery(in[0], out[0], delay, rate);
        std::printf(" %.1f | %.1f |\n", r.to_1db_ms, r.to_01db_ms);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const double rate = argc > 1 ? std::atof(argv[1]) : 48000.0;
    if (rate < 8000.0) {
        std::fprintf(stderr, "usage: releasequality [RATE]\n");
        return 1;
    }
    // ffmpeg finds our plugins in this build's bundle, before any installed.
    const char *sys = std::getenv("LV2_PATH");
    const std::string path = std::string(VT_LV2_PATH) + ":" + (sys ? sys : "/usr/lib/lv2");
    setenv("LV2_PATH", path.c_str(), 1);
    const ffrun::Scratch dir;
    if (dir.dir.empty()) {
        std::fprintf(stderr, "releasequality: can't make a scratch directory in /tmp.\n");
        return 1;
    }
    for (double r : RELEASES_MS) print_table(rate, r, dir);
    return 0;
}

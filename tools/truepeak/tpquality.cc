// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// How far over a -1 dB threshold the limiters let sample and true peaks
// through, for the table of docs/true-peak.md:
//   tpquality [RATE]   (default 48000)
//   tpquality --sweep  our plugins' worst cases over thresholds, input gains,
//                      releases and rates
// Every signal class goes 12 dB into the threshold (an input gain of
// +12 dB on signals with crests at about full scale), in stereo, through our
// sample-peak and true-peak plugins and, where installed, swh-lv2's
// fastLookaheadLimiter, lsp-plugins-lv2's limiter_stereo without and with
// oversampling, and ffmpeg's alimiter; the output's true peak comes from the
// meter in tpmeter.h, and for our plugins also from ffmpeg's BS.1770 meter.
// Markdown tables go to standard output.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tpsignals.h"
#include "tools/ffrun/ffrun.h"
#include "tools/lv2peer/peer.h"
#include "tools/truepeak/tpmeter.h"

namespace {

using Channels = vt_tp::Signal;

constexpr int CHANNELS = 2, BLOCK = 256;
constexpr double THRESHOLD_DB = -1.0, OVER_DB = 12.0, RELEASE_MS = 10.0;
constexpr double SECONDS = 0.5, TAIL_SECONDS = 0.05;
constexpr uint32_t SEED = 1234;

const tpmeter::Meter &meter()
{
    static const tpmeter::Meter m;
    return m;
}

// ---------------------------------------------------------------- subjects

struct Subject
{
    const char *name;
    const char *uri;  // null: ffmpeg's alimiter
    lv2peer::Controls controls;
};

const float TH_LINEAR = static_cast<float>(std::pow(10.0, THRESHOLD_DB / 20.0));
// lsp's oversampling port: 15 "Full x4(2L)" and 19 "Full x8(2L)", the whole
// signal at 4 or 8 times the rate. Its "boost" is off, or it would raise
// the output by as much as the threshold is under full scale.
const std::vector<Subject> SUBJECTS = {
    {"vomra-tarn", "urn:vomra-tarn:limiter-2",
     {{"threshold", (float) THRESHOLD_DB}, {"release", (float) RELEASE_MS}}},
    {"vomra-tarn true peak", "urn:vomra-tarn:limiter-tp-2",
     {{"threshold", (float) THRESHOLD_DB}, {"release", (float) RELEASE_MS}}},
    {"swh fastLookaheadLimiter", "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
     {{"limit", (float) THRESHOLD_DB}, {"release", (float) RELEASE_MS / 1000.0f}}},
    {"lsp limiter_stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", TH_LINEAR}, {"boost", 0.0f}, {"rt", (float) RELEASE_MS}}},
    {"lsp, 4x", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", TH_LINEAR}, {"boost", 0.0f}, {"rt", (float) RELEASE_MS}, {"ovs", 15.0f}}},
    {"lsp, 8x", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
     {{"th", TH_LINEAR}, {"boost", 0.0f}, {"rt", (float) RELEASE_MS}, {"ovs", 19.0f}}},
    {"ffmpeg alimiter", nullptr, {}},
};

// Through an LV2 plugin in blocks of BLOCK frames; empty when it is not
// installed. latency, when given, gets what the plugin reports.
Channels run_lv2(const Subject &s, const Channels &in, double rate, float *latency = nullptr)
{
    const int n = static_cast<int>(in[0].size());
    Channels bin(CHANNELS, std::vector<float>(BLOCK)), bout = bin, out(CHANNELS);
    lv2peer::Peer p(s.uri, rate, s.controls, {bin[0].data(), bin[1].data()},
                    {bout[0].data(), bout[1].data()});
    if (!p.ok()) return {};
    for (int pos = 0; pos < n; pos += BLOCK) {
        const int len = std::min(BLOCK, n - pos);
        for (int c = 0; c < CHANNELS; ++c)
            std::copy(in[c].begin() + pos, in[c].begin() + pos + len, bin[c].begin());
        p.prepare();
        p.run(len);
        for (int c = 0; c < CHANNELS; ++c)
            out[c].insert(out[c].end(), bout[c].begin(), bout[c].begin() + len);
    }
    if (latency) *latency = p.control("latency");
    return out;
}

// ---------------------------------------------------------------- ffmpeg

using ffrun::Scratch;

Channels run_alimiter(const Channels &in, double rate, const Scratch &dir)
{
    if (dir.dir.empty()) return {};
    ffrun::write_raw(in, dir.path("in.raw"));
    char filter[160];
    // level=0: no make-up gain to full scale; latency=1: the delay taken out.
    std::snprintf(filter, sizeof filter, "alimiter=limit=%.6f:release=%g:level=0:latency=1",
                  (double) TH_LINEAR, RELEASE_MS);
    std::vector<std::string> args = ffrun::raw_input(dir.path("in.raw"), rate, CHANNELS);
    for (const char *a : {"-af", (const char *) filter, "-f", "f32le"}) args.push_back(a);
    args.push_back(dir.path("out.raw"));
    if (!ffrun::run(args, dir.path("log"))) return {};
    return ffrun::read_raw(dir.path("out.raw"), CHANNELS);
}

// ffmpeg's BS.1770 true peak of x in dBTP, NaN when ffmpeg is missing.
double ebur128_true_peak(const Channels &x, double rate, const Scratch &dir)
{
    if (dir.dir.empty()) return NAN;
    ffrun::write_raw(x, dir.path("in.raw"));
    std::vector<std::string> args = ffrun::raw_input(dir.path("in.raw"), rate, CHANNELS);
    for (const char *a : {"-af", "ebur128=peak=true:framelog=verbose", "-f", "null", "-"})
        args.push_back(a);
    if (!ffrun::run(args, dir.path("log"))) return NAN;
    std::ifstream f(dir.path("log"));
    std::stringstream text;
    text << f.rdbuf();
    const std::string log = text.str();
    // The summary's "True peak:" section, then its "Peak:" line.
    const size_t section = log.rfind("True peak:");
    const size_t peak = section == std::string::npos ? section : log.find("Peak:", section);
    if (peak == std::string::npos) return NAN;
    return std::strtod(log.c_str() + peak + 5, nullptr);
}

// ---------------------------------------------------------------- measures

struct Peaks
{
    double sample_db, true_db;
};

Peaks peaks(const Channels &x)
{
    double sp = 0.0, tp = 0.0;
    for (const auto &ch : x) {
        for (float v : ch) sp = std::max(sp, (double) std::fabs(v));
        tp = std::max(tp, meter().peak(ch.data(), static_cast<int>(ch.size())));
    }
    return {tpmeter::db(sp), tpmeter::db(tp)};
}

// SECONDS of the signal, gain_db louder, and silence after it for the
// delays to drain. The steady signals fade in and out over 10 ms, so that
// only the bursts start and end abruptly.
Channels input(const vt_tp::SignalKind &k, double rate, double gain_db)
{
    const int n = static_cast<int>(SECONDS * rate), fade = static_cast<int>(0.01 * rate);
    Channels in = vt_tp::make(k, rate, CHANNELS, n, gain_db, SEED);
    const bool burst = k.kind == vt_tp::BURST || k.kind == vt_tp::SQUARE_BURST;
    for (auto &ch : in) {
        for (int i = 0; i < fade && !burst; ++i) {
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * i / fade));
            ch[i] *= w;
            ch[n - 1 - i] *= w;
        }
        ch.resize(ch.size() + static_cast<size_t>(TAIL_SECONDS * rate));
    }
    return in;
}

std::string cell(const Channels &x)
{
    if (x.empty() || x[0].empty()) return "not installed";
    const Peaks p = peaks(x);
    char s[64];
    std::snprintf(s, sizeof s, "%+.2f / %+.2f", p.sample_db, p.true_db);
    return s;
}

// The meter on signals whose true peak is known: a tone at a quarter of the
// rate with its crests halfway between samples is 3.01 dB over its samples;
// a low tone's crests fall on or next to samples.
void check_meter(double rate)
{
    const struct
    {
        const char *name;
        double hz, phase, true_db;
    } known[] = {{"fs/4 sine at 45 degrees, crest 0 dB", rate / 4, M_PI / 4, 0.0},
                 {"100 Hz sine, crest -6.02 dB", 100.0, 1.0, -6.0206}};
    std::printf("| known signal | sample peak | meter | expected |\n|---|---|---|---|\n");
    for (const auto &k : known) {
        std::vector<float> x(static_cast<int>(rate / 10));
        const double a = std::pow(10.0, k.true_db / 20.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(a * std::sin(2.0 * M_PI * k.hz * i / rate + k.phase));
        double sp = 0.0;
        for (float v : x) sp = std::max(sp, (double) std::fabs(v));
        const int n = static_cast<int>(x.size());
        // Away from the ends, where the cut itself would ring.
        const double tp = meter().peak_within(x.data(), n, n / 4, 3 * n / 4);
        std::printf("| %s | %+.3f dB | %+.3f dBTP | %+.3f dBTP |\n", k.name, tpmeter::db(sp),
                    tpmeter::db(tp), k.true_db);
    }
}

void print_delays()
{
    std::printf("\n| rate | sample peak | true peak |\n|---|---|---|\n");
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        std::printf("| %g kHz |", rate / 1000.0);
        const Channels quiet(CHANNELS, std::vector<float>(BLOCK));
        for (int s = 0; s < 2; ++s) {
            float latency = NAN;
            if (run_lv2(SUBJECTS[s], quiet, rate, &latency).empty()) latency = NAN;
            std::printf(" %g frames, %.3f ms |", (double) latency, 1000.0 * latency / rate);
        }
        std::printf("\n");
    }
}

void print_table(double rate, const Scratch &dir)
{
    std::printf("\nOutput sample peak / true peak (dBFS / dBTP), threshold %+g dB, input %+g dB, "
                "release %g ms, %g kHz:\n\n| signal | input |",
                THRESHOLD_DB, OVER_DB, RELEASE_MS, rate / 1000.0);
    for (const Subject &s : SUBJECTS) std::printf(" %s |", s.name);
    std::printf("\n|---|---|");
    for (size_t i = 0; i < SUBJECTS.size(); ++i) std::printf("---|");
    std::printf("\n");
    std::vector<std::string> bs1770;
    for (const vt_tp::SignalKind &sig : vt_tp::SIGNALS) {
        const Channels in = input(sig, rate, OVER_DB);
        std::printf("| %s | %s |", sig.name, cell(in).c_str());
        std::string line = std::string("| ") + sig.name + " |";
        for (const Subject &s : SUBJECTS) {
            const Channels out = s.uri ? run_lv2(s, in, rate) : run_alimiter(in, rate, dir);
            std::printf(" %s |", cell(out).c_str());
            if (s.uri && std::string(s.uri).rfind("urn:vomra-tarn:", 0) == 0) {
                const double tp = out.empty() ? NAN : ebur128_true_peak(out, rate, dir);
                char c[32];
                std::snprintf(c, sizeof c, std::isnan(tp) ? " - |" : " %+.2f |", tp);
                line += c;
            }
            std::fflush(stdout);
        }
        std::printf("\n");
        bs1770.push_back(line);
    }
    std::printf("\nffmpeg's BS.1770 true peak (ebur128=peak=true) of our outputs, dBTP:\n\n"
                "| signal | vomra-tarn | vomra-tarn true peak |\n|---|---|---|\n");
    for (const std::string &l : bs1770) std::printf("%s\n", l.c_str());
}

// Our plugins' worst cases over the settings that the true-peak mode is
// held to: thresholds -1, -3 and -6 dB, inputs 0 and +12 dB, releases 10
// and 100 ms, at 44.1, 48 and 96 kHz, all in dB over the threshold. The
// lowest true peak counts only the cases whose input goes over.
void print_sweep(const Scratch &dir)
{
    std::printf("All in dB over the threshold; thresholds -1, -3, -6 dB, inputs 0 and +12 dB, "
                "releases 10 and 100 ms, blocks of %d:\n\n"
                "| rate | signal | plugin | true peak, highest | sample peak, highest | "
                "true peak, lowest | BS.1770, highest |\n|---|---|---|---|---|---|---|\n",
                BLOCK);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const vt_tp::SignalKind &sig : vt_tp::SIGNALS) {
            for (int p = 0; p < 2; ++p) {
                double tp_hi = -99.0, sp_hi = -99.0, tp_lo = 99.0, bs_hi = -99.0;
                for (float th : {-1.0f, -3.0f, -6.0f})
                    for (double gain : {0.0, OVER_DB})
                        for (float rel : {10.0f, 100.0f}) {
                            Subject sub = SUBJECTS[p];
                            sub.controls["threshold"] = th;
                            sub.controls["release"] = rel;
                            const Channels in = input(sig, rate, gain);
                            const Channels out = run_lv2(sub, in, rate);
                            if (out.empty()) return;
                            const Peaks pi = peaks(in), po = peaks(out);
                            tp_hi = std::max(tp_hi, po.true_db - th);
                            sp_hi = std::max(sp_hi, po.sample_db - th);
                            if (pi.true_db > th) tp_lo = std::min(tp_lo, po.true_db - th);
                            // ffmpeg's reading of the true-peak plugin only.
                            if (p == 1) bs_hi = std::max(bs_hi, ebur128_true_peak(out, rate, dir) - th);
                        }
                char lo[16] = "-", bs[16] = "-";
                if (tp_lo < 99.0) std::snprintf(lo, sizeof lo, "%+.3f", tp_lo);
                if (bs_hi > -99.0) std::snprintf(bs, sizeof bs, "%+.1f", bs_hi);
                std::printf("| %g kHz | %s | %s | %+.3f | %+.3f | %s | %s |\n", rate / 1000.0,
                            sig.name, SUBJECTS[p].name, tp_hi, sp_hi, lo, bs);
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const Scratch dir;
    if (argc > 1 && std::string(argv[1]) == "--sweep") {
        print_sweep(dir);
        return 0;
    }
    const double rate = argc > 1 ? std::atof(argv[1]) : 48000.0;
    if (rate < 8000.0) {
        std::fprintf(stderr, "usage: tpquality [RATE | --sweep]\n");
        return 1;
    }
    check_meter(rate);
    print_delays();
    print_table(rate, dir);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// How far over a -1 dB threshold the limiters let sample and true peaks
// through, for the tables of docs/true-peak.md:
//   tpquality [RATE]           (default 48000)
//   tpquality --sweep [RATE]   our plugins' worst cases over channel counts,
//                              thresholds, input gains, releases, block
//                              patterns and rates (or the one rate given)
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
constexpr int MAX_CHANNELS = 8;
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

// Through an LV2 plugin in blocks of BLOCK frames, or of the sizes given in
// turn; empty when it is not installed. latency, when given, gets what the
// plugin reports.
Channels run_lv2(const Subject &s, const Channels &in, double rate, float *latency = nullptr,
                 const std::vector<int> &blocks = {BLOCK})
{
    const int n = static_cast<int>(in[0].size()), ch = static_cast<int>(in.size());
    const int most = *std::max_element(blocks.begin(), blocks.end());
    Channels bin(ch, std::vector<float>(most)), bout = bin, out(ch);
    std::vector<float *> pin, pout;
    for (int c = 0; c < ch; ++c) {
        pin.push_back(bin[c].data());
        pout.push_back(bout[c].data());
    }
    lv2peer::Peer p(s.uri, rate, s.controls, pin, pout);
    if (!p.ok()) return {};
    for (int pos = 0, b = 0; pos < n; ++b) {
        const int len = std::min(blocks[b % blocks.size()], n - pos);
        for (int c = 0; c < ch; ++c)
            std::copy(in[c].begin() + pos, in[c].begin() + pos + len, bin[c].begin());
        p.prepare();
        p.run(len);
        for (int c = 0; c < ch; ++c)
            out[c].insert(out[c].end(), bout[c].begin(), bout[c].begin() + len);
        pos += len;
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

// ffmpeg's BS.1770 true peak of x in dBTP, NaN when ffmpeg is missing. Its
// summary prints one decimal; the filter's metadata gives each frame's
// true peak as a factor with three, about 0.01 dB near full scale: the
// largest of those.
double ebur128_true_peak(const Channels &x, double rate, const Scratch &dir)
{
    if (dir.dir.empty()) return NAN;
    ffrun::write_raw(x, dir.path("in.raw"));
    std::vector<std::string> args = ffrun::raw_input(dir.path("in.raw"), rate, static_cast<int>(x.size()));
    const std::string filter =
        "ebur128=peak=true:metadata=1,ametadata=mode=print:key=lavfi.r128.true_peak:file=" +
        dir.path("meta");
    for (const std::string &a : {std::string("-af"), filter, std::string("-f"), std::string("null"),
                                 std::string("-")})
        args.push_back(a);
    if (!ffrun::run(args, dir.path("log"))) return NAN;
    std::ifstream f(dir.path("meta"));
    const std::string key = "lavfi.r128.true_peak=";
    double most = -1.0;
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) most = std::max(most, std::strtod(line.c_str() + key.size(), nullptr));
    return most > 0.0 ? tpmeter::db(most) : NAN;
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
Channels input(const vt_tp::SignalKind &k, double rate, double gain_db, int channels = CHANNELS,
               uint32_t seed = SEED)
{
    const int n = static_cast<int>(SECONDS * rate), fade = static_cast<int>(0.01 * rate);
    Channels in = vt_tp::make(k, rate, channels, n, gain_db, seed);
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
// held to, all in dB over the threshold: thresholds -1 to -6 dB, inputs 0
// and +12 dB, at 44.1, 48 and 96 kHz (or the rate given); in stereo
// releases 10 and 100 ms in blocks of BLOCK and of irregular sizes (also
// the sample-peak plugin, for contrast), 6 and 8 channels at 10 ms in
// irregular blocks. The needless reduction counts only the cases whose
// input goes over: how far under the threshold the output's true peak stays
// once the signal has settled.
void print_sweep(const Scratch &dir, double only_rate)
{
    std::printf("All in dB over the threshold; thresholds -1 to -6 dB, inputs 0 and +12 dB, "
                "releases 10 and 100 ms and blocks of %d and irregular in stereo, 10 ms and "
                "irregular blocks for 6 and 8 channels:\n\n"
                "| rate | signal | plugin | true peak, highest | sample peak, highest | "
                "needless reduction, most | BS.1770, highest |\n|---|---|---|---|---|---|---|\n",
                BLOCK);
    const std::vector<int> irregular = vt_tp::blocks(2, 7);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        if (only_rate > 0.0 && rate != only_rate) continue;
        const int n = static_cast<int>(SECONDS * rate);
        for (const vt_tp::SignalKind &sig : vt_tp::SIGNALS) {
            for (int p = 0; p < 4; ++p) {
                // The sample-peak plugin in stereo, the true-peak one in 2, 6, 8.
                const int channels = p < 2 ? 2 : p == 2 ? 6 : 8;
                const bool tp = p > 0;
                const std::string uri = std::string("urn:vomra-tarn:limiter-") + (tp ? "tp-" : "") +
                                        std::to_string(channels);
                double tp_hi = -99.0, sp_hi = -99.0, under = -99.0, bs_hi = -99.0;
                // 6 and 8 channels at one release and in irregular blocks.
                const std::vector<float> releases = channels == 2 ? std::vector<float>{10.0f, 100.0f}
                                                                  : std::vector<float>{10.0f};
                const int first_block = channels == 2 ? 0 : 1;
                for (double gain : {0.0, OVER_DB}) {
                    const Channels in = input(sig, rate, gain, channels, SEED + channels + (gain > 0.0));
                    const Peaks pi = peaks(in);
                    for (float th : {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f})
                        for (float rel : releases)
                            for (int b = first_block; b < 2; ++b) {
                                Subject sub{"", uri.c_str(), {{"threshold", th}, {"release", rel}}};
                                const Channels out = run_lv2(sub, in, rate, nullptr,
                                                             b ? irregular : std::vector<int>{BLOCK});
                                if (out.empty()) return;
                                const Peaks po = peaks(out);
                                tp_hi = std::max(tp_hi, po.true_db - th);
                                sp_hi = std::max(sp_hi, po.sample_db - th);
                                if (tp && pi.true_db > th) {
                                    // From a fifth of the signal on.
                                    double settled = 0.0;
                                    for (const auto &c : out)
                                        settled = std::max(settled, meter().peak_within(c.data(), static_cast<int>(c.size()), n / 5, n));
                                    under = std::max(under, th - tpmeter::db(settled));
                                }
                                // ffmpeg's reading of the true-peak plugin only.
                                if (tp) bs_hi = std::max(bs_hi, ebur128_true_peak(out, rate, dir) - th);
                            }
                }
                char lo[16] = "-", bs[16] = "-";
                if (under > -99.0) std::snprintf(lo, sizeof lo, "%.3f", under);
                if (bs_hi > -99.0) std::snprintf(bs, sizeof bs, "%+.2f", bs_hi);
                std::printf("| %g kHz | %s | %s, %d ch | %+.3f | %+.3f | %s | %s |\n", rate / 1000.0,
                            sig.name, tp ? "true peak" : "sample peak", channels, tp_hi, sp_hi, lo, bs);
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
        print_sweep(dir, argc > 2 ? std::atof(argv[2]) : 0.0);
        return 0;
    }
    const double rate = argc > 1 ? std::atof(argv[1]) : 48000.0;
    if (rate < 8000.0) {
        std::fprintf(stderr, "usage: tpquality [RATE | --sweep [RATE]]\n");
        return 1;
    }
    check_meter(rate);
    print_delays();
    print_table(rate, dir);
    return 0;
}

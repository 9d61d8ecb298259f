// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Draws what the limiter engine does to a burst, for docs/quality.md and
// docs/true-peak.md:
//   plotburst DIR   writes DIR/burst.png (the whole burst), DIR/onset.png
//                   (its first milliseconds, where the look-ahead shows) and
//                   DIR/truepeak.png (a burst's waveform between the samples
//                   in sample-peak and in true-peak mode) and
//                   DIR/autorelease.png (the gain on a bass note and on a
//                   burst with the fixed and the automatic release)
// The signal goes through the program's own engine, one frame per run(), so
// that the gain of every sample can be read back.

#include <cairo.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/tarnex.h"
#include "tools/truepeak/tpmeter.h"

namespace {

// Writes the picture and frees it; false, with a line, when it cannot.
bool write_png(cairo_surface_t *s, const std::string &path)
{
    // The status is kept before the surface goes, so the surface is freed whether the write
    // succeeds or not, and a caller must not use it afterwards.
    cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "plotburst: can't write '%s': %s\n", path.c_str(), cairo_status_to_string(st));
        return false;
    }
    return true;
}

// Every picture: its size, the margins of its panels, and the top of the first.
const int W = 900, H = 600, L = 72, R = 24, T = 58;

const float RATE = 48000.0f;
const double TONE_HZ = 440.0;
const double TONE_DB = -12.0, BURST_DB = 6.0;
// At 48 kHz the burst runs from sample 2400 up to, but not including, 9600, of 16800 in all. Both
// edges fall on whole cycles of the 440 Hz tone (22 and 88), so the level changes near a zero
// crossing and adds no step to the waveform.
const double BURST_START_S = 0.05, BURST_END_S = 0.20, TOTAL_S = 0.35;
const float THRESHOLD_DB = -3.0f, RELEASE_S = 0.05f;

// Amplitude decibels: +6 dB gives about 1.995, and the -3 dB threshold about 0.708.
double db_to_gain(double db) { return pow(10.0, db / 20.0); }

// Input, output and gain of every sample; out[n] is in[n - delay] * gain[n].
struct Take
{
    std::vector<float> in, out, gain;
    int delay = 0;
};

Take run_engine()
{
    Take t;
    int n = (int) (TOTAL_S * RATE);
    double phase = 0, step = 2 * M_PI * TONE_HZ / RATE;
    for (int i = 0; i < n; i++) {
        double s = i / (double) RATE;
        double g = db_to_gain(s >= BURST_START_S && s < BURST_END_S ? BURST_DB : TONE_DB);
        t.in.push_back((float) (g * sin(phase)));
        // The phase runs on through both level changes, so only the amplitude differs inside the
        // burst and the tone never restarts.
        phase += step;
    }
    Tarnex engine;
    engine.setup(1, RATE, THRESHOLD_DB, RELEASE_S);
    // Read after setup(), which is given the rate and the mode settings; draw() needs it to line
    // the input up with the output.
    t.delay = engine.delay_len;
    for (int i = 0; i < n; i++) {
        // run() works in place, so it gets a copy: x holds the input before the call and the
        // delayed, limited sample after it, while t.in stays as it was for the plots.
        float x = t.in[i];
        float *ch[1] = {&x};
        engine.run(1, ch);
        t.out.push_back(x);
        // With one frame a call, the gain left in the engine belongs to the sample just put out;
        // with longer blocks only the last frame's could be read.
        t.gain.push_back(engine.gain);
    }
    return t;
}

struct Rgb
{
    // Each component runs from 0 to 1, as cairo takes them.
    double r, g, b;
};
const Rgb INK = {0.15, 0.15, 0.18}, GRID = {0.88, 0.89, 0.91}, FAINT = {0.55, 0.57, 0.62};
const Rgb INPUT = {0.13, 0.40, 0.75}, OUTPUT = {0.10, 0.55, 0.30}, GAIN = {0.80, 0.30, 0.10},
          LIMIT = {0.85, 0.15, 0.20};

void colour(cairo_t *cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// y is the baseline. align is the share of the text's width that lies left of x: 0 starts the text
// there, 0.5 centres it and 1 ends it there.
void text(cairo_t *cr, double x, double y, const std::string &s, double size, double align = 0,
          bool bold = false)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// A white picture with its title and the line under it; page_done() writes
// it and frees it.
struct Page
{
    // The context holds its own reference to the surface, so both have to be released before the
    // memory is freed.
    cairo_surface_t *s;
    cairo_t *cr;
};

Page page(const std::string &title, const std::string &subtitle)
{
    Page p;
    p.s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    p.cr = cairo_create(p.s);
    cairo_set_source_rgb(p.cr, 1, 1, 1);
    cairo_paint(p.cr);
    colour(p.cr, INK);
    text(p.cr, L, 26, title, 15, 0, true);
    colour(p.cr, FAINT);
    text(p.cr, L, 44, subtitle, 11.5);
    return p;
}

bool page_done(Page &p, const std::string &path)
{
    // The context goes first, which leaves write_png() to drop the last reference to the surface.
    // Both pointers in p are dead after this call.
    cairo_destroy(p.cr);
    return write_png(p.s, path);
}

// One plot area: time in ms across, a value range up.
struct Panel
{
    double x, y, w, h;
    double t0, t1, v0, v1;
    // Linear maps that don't clamp: a value outside the range lands outside the panel, and the
    // caller must clip or skip it. t0 and t1 must differ, as must v0 and v1.
    double px(double t) const { return x + (t - t0) / (t1 - t0) * w; }
    // Turned over, since cairo's y grows downwards. In draw()'s input panel (y 74, h 132, range
    // -2.2 to 2.2) the value 0 lands at 74 + 132 - 66 = 140.
    double py(double v) const { return y + h - (v - v0) / (v1 - v0) * h; }
};

// fmt must hold exactly one conversion, for a double; the text around it is kept, so whole
// captions are built this way. The result is cut at 127 characters.
std::string num(double v, const char *fmt)
{
    char s[128];
    // Rounding can leave a tick at a tiny negative value or at minus zero, which would print as
    // "-0"; anything under 1e-9 becomes a plain 0.
    snprintf(s, sizeof(s), fmt, fabs(v) < 1e-9 ? 0.0 : v);
    return s;
}

void frame(cairo_t *cr, const Panel &p, const std::string &title, const std::vector<double> &yticks,
           const char *yfmt, double tstep, bool tlabels)
{
    cairo_set_line_width(cr, 1);
    colour(cr, GRID);
    for (double v : yticks) {
        // A line one pixel wide is sharp only when it runs along pixel centres, hence the floor
        // and the half.
        cairo_move_to(cr, p.x, floor(p.py(v)) + 0.5);
        cairo_line_to(cr, p.x + p.w, floor(p.py(v)) + 0.5);
    }
    // Ticks are multiples of tstep, starting with the first at or after t0, not steps counted from
    // t0. The 1e-9 lets a last tick exactly at t1 survive the rounding of the repeated sums.
    for (double t = ceil(p.t0 / tstep) * tstep; t <= p.t1 + 1e-9; t += tstep) {
        cairo_move_to(cr, floor(p.px(t)) + 0.5, p.y);
        cairo_line_to(cr, floor(p.px(t)) + 0.5, p.y + p.h);
    }
    cairo_stroke(cr);
    colour(cr, INK);
    for (double v : yticks) text(cr, p.x - 8, p.py(v) + 4, num(v, yfmt), 11, 1);
    if (tlabels) {
        // The same loop as for the grid lines; the two must stay alike for the labels to sit under
        // their lines.
        for (double t = ceil(p.t0 / tstep) * tstep; t <= p.t1 + 1e-9; t += tstep)
            text(cr, p.px(t), p.y + p.h + 16, num(t, "%g"), 11, 0.5);
    }
    cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.w - 1, p.h - 1);
    colour(cr, FAINT);
    cairo_stroke(cr);
    colour(cr, INK);
    text(cr, p.x + 6, p.y - 7, title, 12, 0, true);
}

// A sample series, sample i at time (i / oversample + shift) / RATE.
void trace(cairo_t *cr, const Panel &p, const std::vector<float> &v, double shift, Rgb c,
           double width, double alpha = 1.0, bool db = false, int oversample = 1)
{
    // The clip can only be undone by the restore at the end; without it the next panel's drawing
    // would be cut to this one.
    cairo_save(cr);
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_clip(cr);
    bool first = true;
    for (size_t i = 0; i < v.size(); i++) {
        // With 16 points a sample, point 16 at shift 0 is one sample in, 1/48 ms. A positive shift
        // moves the series later, a negative one earlier.
        double t = ((double) i / oversample + shift) * 1000.0 / RATE;
        // Points up to 1 ms outside the panel are kept, so that the line runs through its edges
        // and is cut by the clip instead of starting at the first point inside.
        if (t < p.t0 - 1 || t > p.t1 + 1) continue;
        // The floor of 1e-6, or -120 dB, keeps a gain of zero from giving the logarithm minus
        // infinity.
        double y = db ? 20 * log10(fmax(v[i], 1e-6)) : v[i];
        if (first)
            cairo_move_to(cr, p.px(t), p.py(y));
        else
            cairo_line_to(cr, p.px(t), p.py(y));
        first = false;
    }
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, width);
    colour(cr, c, alpha);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void threshold_lines(cairo_t *cr, const Panel &p, bool label, double threshold_db = THRESHOLD_DB)
{
    double lim = db_to_gain(threshold_db);
    double dash[] = {5, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.2);
    colour(cr, LIMIT, 0.9);
    for (double v : {lim, -lim}) {
        cairo_move_to(cr, p.x, p.py(v));
        cairo_line_to(cr, p.x + p.w, p.py(v));
    }
    cairo_stroke(cr);
    // The dash pattern belongs to the context and would otherwise carry over to the next frame or
    // trace.
    cairo_set_dash(cr, nullptr, 0, 0);
    // The label shares the title's row, from the right, so it fits only where the title is short.
    if (label) {
        colour(cr, LIMIT);
        text(cr, p.x + p.w, p.y - 7, num(threshold_db, "dashed: the threshold, %+.0f dB"), 11, 1);
    }
}

struct Figure
{
    std::string file, title;
    double t0, t1, tstep;
    // When true, draw() leaves out the written notes at the burst's start; the dashed marks are
    // drawn either way.
    bool envelope_note;
};

bool draw(const Take &take, const Figure &f, const std::string &dir)
{
    // Three panels of 132 and two gaps of 44 from y = 74 end at 558, which leaves room for the
    // time labels and the axis title at 592 within the 600.
    const int PH = 132, GAP = 44;
    Page pg = page(f.title, num(TONE_HZ, "%.0f Hz tone at ") +
                                num(TONE_DB, "%+.0f dBFS, burst at ") +
                                num(BURST_DB, "%+.0f dBFS; threshold ") +
                                num(THRESHOLD_DB, "%+.0f dB, release ") +
                                num(RELEASE_S * 1000, "%.0f ms, 48 kHz"));
    cairo_t *cr = pg.cr;

    // Just over the burst's crest of 1.995, so that the input is shown whole.
    const double amp = 2.2;
    std::vector<double> aticks = {-2, -1, 0, 1, 2};
    Panel in{L, T + 16, W - L - R, PH, f.t0, f.t1, -amp, amp};
    Panel out{L, in.y + PH + GAP, W - L - R, PH, f.t0, f.t1, -amp, amp};
    Panel gain{L, out.y + PH + GAP, W - L - R, PH, f.t0, f.t1, -12, 1};

    frame(cr, in, "Input (full scale = 1)", aticks, "%g", f.tstep, false);
    trace(cr, in, take.in, 0, INPUT, 1.1);
    threshold_lines(cr, in, true);

    frame(cr, out, "Output (faint: the input delayed by the look-ahead, unlimited)", aticks, "%g",
          f.tstep, false);
    // Shifted by the delay, each input sample lies under the output sample made from it, and the
    // gap between the two curves is the gain's work.
    trace(cr, out, take.in, take.delay, FAINT, 1.0, 0.35);
    trace(cr, out, take.out, 0, OUTPUT, 1.1);
    threshold_lines(cr, out, true);

    frame(cr, gain, "Gain (dB)", {-12, -9, -6, -3, 0}, "%g", f.tstep, true);
    trace(cr, gain, take.gain, 0, GAIN, 2.0, 1.0, true);
    colour(cr, INK);
    text(cr, gain.x + gain.w / 2, gain.y + gain.h + 34, "time (ms)", 11.5, 0.5);

    // Where the burst reaches the input and, one look-ahead later, the output.
    double dash[] = {2, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    colour(cr, INK, 0.6);
    // The gain is marked at the output's time, because take.gain is indexed by the sample leaving
    // the delay.
    double tin = BURST_START_S * 1000, tout = tin + take.delay * 1000.0 / RATE;
    for (auto &pt : {std::make_pair(&in, tin), std::make_pair(&out, tout), std::make_pair(&gain, tout)}) {
        const Panel &p = *pt.first;
        if (pt.second < p.t0 || pt.second > p.t1) continue;
        cairo_move_to(cr, floor(p.px(pt.second)) + 0.5, p.y);
        cairo_line_to(cr, floor(p.px(pt.second)) + 0.5, p.y + p.h);
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    if (!f.envelope_note) {
        colour(cr, INK);
        text(cr, in.px(tin) + 5, in.y + in.h - 8, "burst starts", 11);
        text(cr, out.px(tout) + 5, out.y + out.h - 8,
             num(take.delay * 1000.0 / RATE, "%.2f ms later at the output"), 11);
        text(cr, gain.px(tout) - 5, gain.y + gain.h - 8, "gain already down", 11, 1);
    }

    return page_done(pg, dir + "/" + f.file);
}

// ---------------------------------------------------------------- between the samples

// A burst from silence of a tone at a quarter of the rate whose crests fall
// halfway between the samples, 3 dB over them, through both modes.
const double TP_OVER_DB = 12.0, TP_BURST_S = 0.005, TP_TOTAL_S = 0.02;
const float TP_THRESHOLD_DB = -1.0f, TP_RELEASE_S = 0.01f;

// x is taken by value and limited in place, so the caller's signal can go through both modes. The
// delay is handed back because the engine is gone on return.
std::vector<float> through(std::vector<float> x, bool true_peak, int &delay)
{
    Tarnex engine;
    engine.setup(1, RATE, TP_THRESHOLD_DB, TP_RELEASE_S, true_peak);
    delay = engine.delay_len;
    for (size_t pos = 0; pos < x.size(); pos += 64) {
        float *ch[1] = {x.data() + pos};
        // The last block may be short: run() must not go past the end of x.
        engine.run((int) std::min<size_t>(64, x.size() - pos), ch);
    }
    return x;
}

const tpmeter::Meter &meter()
{
    // Built at the first call and then shared, as the constructor works out 16 sets of 64 windowed
    // taps.
    static const tpmeter::Meter m;
    return m;
}

// The signal at the meter's points between its samples, silence around it.
std::vector<float> between(const std::vector<float> &x)
{
    // point() reads 31 samples before its own and 32 after; 64 zeros on each side cover that for
    // the first and the last sample.
    const int pad = 2 * tpmeter::HALF;
    std::vector<float> padded(x.size() + 2 * pad, 0.0f), r;
    std::copy(x.begin(), x.end(), padded.begin() + pad);
    for (size_t i = 0; i < x.size(); i++)
        for (int k = 0; k < tpmeter::OVERSAMPLE; k++)
            r.push_back((float) meter().point(padded.data(), (int) i + pad, k));
    // Point k after sample i is at r[16 * i + k], the layout that trace() expects when given
    // tpmeter::OVERSAMPLE.
    return r;
}

void dots(cairo_t *cr, const Panel &p, const std::vector<float> &v, double shift, Rgb c)
{
    colour(cr, c);
    for (size_t i = 0; i < v.size(); i++) {
        double t = (i + shift) * 1000.0 / RATE;
        // There is no clip here, so a dot is drawn only if its centre lies within the panel's
        // times.
        if (t < p.t0 || t > p.t1) continue;
        cairo_arc(cr, p.px(t), p.py(v[i]), 2.6, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// One signal's panel: its samples and the waveform between them, the time
// counted from when the burst gets there.
void waveform(cairo_t *cr, const Panel &p, const std::vector<float> &v, int arrival, Rgb c)
{
    trace(cr, p, between(v), -arrival, c, 1.3, 1.0, false, tpmeter::OVERSAMPLE);
    dots(cr, p, v, -arrival, INK);
}

bool draw_truepeak(const std::string &dir)
{
    const int n = (int) (TP_TOTAL_S * RATE), burst = (int) (TP_BURST_S * RATE);
    const double amp = 0.99 * db_to_gain(TP_OVER_DB);
    std::vector<float> in(n, 0.0f);
    // The phase of 45 degrees gives the samples +, +, -, - at 0.707 of the amplitude: with amp
    // about 3.94 they stand at 2.79, and the crest between two equal ones is 3 dB higher.
    for (int i = burst; i < n; i++) in[i] = (float) (amp * sin(M_PI / 2 * (i - burst) + M_PI / 4));
    int ds, dt;
    const std::vector<float> out_s = through(in, false, ds), out_t = through(in, true, dt);
    auto tp_db = [](const std::vector<float> &x) {
        return tpmeter::db(meter().peak(x.data(), (int) x.size()));
    };
    printf("fs/4 burst: input %+.2f dBTP, sample-peak mode %+.2f dBTP, true-peak mode %+.2f dBTP\n",
           tp_db(in), tp_db(out_s), tp_db(out_t));

    const int PH = 132, GAP = 44;
    Page pg = page("Between the samples: a burst in sample-peak and in true-peak mode",
                   num(RATE / 4000, "%.0f kHz from silence, its crests between samples, ") +
                       num(TP_OVER_DB, "%.0f dB over a threshold of ") +
                       num(TP_THRESHOLD_DB,
                           "%+.0f dB. Dots: samples; line: the waveform between them"));
    cairo_t *cr = pg.cr;
    const double t0 = -0.25, t1 = 1.75, tstep = 0.25, oa = 1.3;
    Panel pin{L, T + 16, W - L - R, PH, t0, t1, -4.5, 4.5};
    Panel ps{L, pin.y + PH + GAP, W - L - R, PH, t0, t1, -oa, oa};
    Panel pt{L, ps.y + PH + GAP, W - L - R, PH, t0, t1, -oa, oa};
    frame(cr, pin, num(tp_db(in), "Input (%+.1f dBTP)"), {-4, -2, 0, 2, 4}, "%g", tstep, false);
    waveform(cr, pin, in, burst, INPUT);
    threshold_lines(cr, pin, true, TP_THRESHOLD_DB);
    frame(cr, ps, num(tp_db(out_s), "Sample-peak mode: the samples at the threshold, the waveform at %+.1f dBTP"),
          {-1, 0, 1}, "%g", tstep, false);
    // The burst leaves the engine ds samples after it enters, so adding the delay puts its arrival
    // at 0 ms here as in the input's panel. The true-peak panel uses its own delay, dt.
    waveform(cr, ps, out_s, burst + ds, OUTPUT);
    threshold_lines(cr, ps, false, TP_THRESHOLD_DB);
    frame(cr, pt, num(tp_db(out_t), "True-peak mode: the waveform at the threshold, %+.1f dBTP"),
          {-1, 0, 1}, "%g", tstep, true);
    waveform(cr, pt, out_t, burst + dt, OUTPUT);
    threshold_lines(cr, pt, false, TP_THRESHOLD_DB);
    colour(cr, INK);
    text(cr, pt.x + pt.w / 2, pt.y + pt.h + 34, "time since the burst reached the signal (ms)", 11.5, 0.5);

    return page_done(pg, dir + "/truepeak.png");
}

// ---------------------------------------------------------------- automatic release

// The signals of the release measurements (tests/support/releasemeasure.h):
// a 60 Hz note 6 dB over a threshold of -6 dB from silence, and a 20 ms
// burst 12 dB over on a -20 dBFS 1 kHz tone, at a release of 10 ms.
const float AR_THRESHOLD_DB = -6.0f, AR_RELEASE_S = 0.01f;

// The gain of every sample, one frame a run().
std::vector<float> gains(const std::vector<float> &in, bool auto_release)
{
    // A new engine each time, so neither run starts from the gain or the delay line that another
    // left behind.
    Tarnex engine;
    engine.setup(1, RATE, AR_THRESHOLD_DB, AR_RELEASE_S);
    engine.set_auto_release(auto_release);
    std::vector<float> g;
    for (float x : in) {
        float *ch[1] = {&x};
        engine.run(1, ch);
        g.push_back(engine.gain);
    }
    return g;
}

// Inside the panel, at its lower right.
void legend(cairo_t *cr, const Panel &p)
{
    // The colours named here are the ones draw_autorelease() passes to trace(); change them
    // together.
    colour(cr, FAINT);
    text(cr, p.x + p.w - 10, p.y + p.h - 28, "grey: fixed release", 11, 1);
    colour(cr, GAIN);
    text(cr, p.x + p.w - 10, p.y + p.h - 12, "orange: automatic release", 11, 1);
}

bool draw_autorelease(const std::string &dir)
{
    const double note_hz = 60.0, tone_hz = 1000.0;
    // At 48 kHz the note has 5760 samples, 7.2 cycles of 60 Hz, and the burst signal 6720.
    std::vector<float> note((size_t) (0.12 * RATE)), burst((size_t) (0.14 * RATE));
    for (size_t i = 0; i < note.size(); i++)
        note[i] = (float) (db_to_gain(AR_THRESHOLD_DB + 6.0) * sin(2 * M_PI * note_hz * i / RATE));
    const size_t b0 = (size_t) (0.02 * RATE), b1 = (size_t) (0.04 * RATE);
    for (size_t i = 0; i < burst.size(); i++) {
        // -6 + 12 makes the burst +6 dBFS, an amplitude of about 2 against the tone's 0.1, from
        // sample 960 to 1919.
        const double a = db_to_gain(i >= b0 && i < b1 ? AR_THRESHOLD_DB + 12.0 : -20.0);
        burst[i] = (float) (a * sin(2 * M_PI * tone_hz * i / RATE));
    }
    const std::vector<float> nf = gains(note, false), na = gains(note, true);
    const std::vector<float> bf = gains(burst, false), ba = gains(burst, true);

    const int PH = 200, GAP = 70;
    Page pg = page("The automatic release: steady on a bass note, fast after a burst",
                   num(AR_THRESHOLD_DB, "Threshold %+.0f dB, release ") +
                       num(AR_RELEASE_S * 1000, "%.0f ms, 48 kHz, sample-peak mode; the gain of "
                                                "every sample as it leaves the delay"));
    cairo_t *cr = pg.cr;
    // The range is only 0.2 dB over 200 pixels, so a ripple of 0.01 dB is 10 pixels high; trace()
    // clips whatever lies outside it.
    Panel pn{L, T + 24, W - L - R, PH, 0, 120, -6.1, -5.9};
    frame(cr, pn,
          num(note_hz, "Gain (dB) on a %.0f Hz note 6 dB over the threshold, from silence: the "
                       "fixed release climbs between the crests"),
          {-6.05, -6.0, -5.95}, "%.2f", 10, true);
    trace(cr, pn, nf, 0, FAINT, 1.6, 1.0, true);
    trace(cr, pn, na, 0, GAIN, 2.0, 1.0, true);
    legend(cr, pn);
    Panel pb{L, pn.y + PH + GAP, W - L - R, PH, 0, 140, -13, 1};
    frame(cr, pb,
          "Gain (dB) on a 20 ms burst 12 dB over, on a -20 dBFS 1 kHz tone: both recover alike",
          {-12, -9, -6, -3, 0}, "%g", 10, true);
    // The fixed release is drawn first and wider, so it still shows as a grey edge where the two
    // curves coincide.
    trace(cr, pb, bf, 0, FAINT, 3.5, 1.0, true);
    trace(cr, pb, ba, 0, GAIN, 1.6, 1.0, true);
    legend(cr, pb);
    colour(cr, INK);
    text(cr, pb.x + pb.w / 2, pb.y + pb.h + 34, "time (ms)", 11.5, 0.5);
    return page_done(pg, dir + "/autorelease.png");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: plotburst DIR\n");
        return 2;
    }
    Take take = run_engine();
    // The lowest gain starts from 1, so the line below reports 0 dB if the limiter never acted.
    float in_peak = 0, out_peak = 0, gain_min = 1;
    for (size_t i = 0; i < take.in.size(); i++) {
        in_peak = fmaxf(in_peak, fabsf(take.in[i]));
        out_peak = fmaxf(out_peak, fabsf(take.out[i]));
        gain_min = fminf(gain_min, take.gain[i]);
    }
    printf("input peak %+.2f dBFS, output peak %+.2f dBFS, lowest gain %+.2f dB\n",
           20 * log10f(in_peak), 20 * log10f(out_peak), 20 * log10f(gain_min));
    double onset = BURST_START_S * 1000;
    Figure whole = {"burst.png", "A burst through the limiter", 0, TOTAL_S * 1000, 50, true};
    Figure start = {"onset.png", "The first milliseconds of the burst: the look-ahead", onset - 2,
                    onset + 6, 1, false};
    bool ok = draw(take, whole, argv[1]);
    // The drawing call stands before ok, so each picture is still tried after an earlier one
    // failed, and one failure is enough for exit status 1.
    ok = draw(take, start, argv[1]) && ok;
    ok = draw_truepeak(argv[1]) && ok;
    ok = draw_autorelease(argv[1]) && ok;
    return ok ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Draws the program's four pictures: the knob panel, the logo, and the
// unlit and lit meter. Run by the build target "pictures":
//   mkpictures DIR   writes DIR/parsect.png, redvomra.png, hmeter0.png, hmeter1.png,
// the same four times as large (parsect@4x.png, ...), and the logo as desktop icons: DIR/icon48.png, icon64.png, icon128.png,
// icon256.png and the scalable DIR/icon.svg.
// The pictures are drawn over transparency; the program blends them over
// its panel and meter colours when it loads them.

#include <cairo-svg.h>
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Rgb
{
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb grey(double v)
{
    return {v, v, v};
}

// ---- Pixel fonts -------------------------------------------------------
// Each glyph is a list of rows, '#' for a set pixel; all rows of a glyph
// have the same width.

struct Glyph
{
    char ch;
    const char *rows[7];
};

// Capitals, 5 x 7, for the knob labels.
const Glyph caps[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
};

// Figures, 3 x 5 (the one and the signs narrower), for the scales.
const Glyph figures[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}},
    {'1', {".#", "##", ".#", ".#", ".#"}},
    {'2', {"###", "..#", "###", "#..", "###"}},
    {'3', {"###", "..#", ".##", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}},
    {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}},
    {'7', {"###", "..#", "..#", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}},
    {'9', {"###", "#.#", "###", "..#", "###"}},
    {'-', {"..", "..", "##", "..", ".."}},
    {'+', {"...", ".#.", "###", ".#.", "..."}},
    {'m', {".....", "####.", "#.#.#", "#.#.#", "#.#.#"}},
    {'s', {"...", ".##", "##.", "..#", "##."}},
};

struct Font
{
    const Glyph *glyphs;
    int count;
    int height;
};

const Font caps_font = {caps, sizeof caps / sizeof caps[0], 7};
const Font figure_font = {figures, sizeof figures / sizeof figures[0], 5};

const Glyph *find_glyph(const Font &f, char ch)
{
    for (int i = 0; i < f.count; i++)
        if (f.glyphs[i].ch == ch) return &f.glyphs[i];
    return nullptr;
}

int text_width(const Font &f, const char *text)
{
    int w = 0;
    for (const char *p = text; *p; p++) {
        const Glyph *g = find_glyph(f, *p);
        w += (g ? (int) strlen(g->rows[0]) : 3) + 1;
    }
    return w > 0 ? w - 1 : 0;
}

// Calls put(x, y) for every set pixel of text with its top left at (x, y).
template <class F>
void for_text_pixels(const Font &f, const char *text, int x, int y, F put)
{
    for (const char *p = text; *p; p++) {
        const Glyph *g = find_glyph(f, *p);
        int w = g ? (int) strlen(g->rows[0]) : 3;
        if (g)
            for (int r = 0; r < f.height; r++)
                for (int c = 0; c < w; c++)
                    if (g->rows[r][c] == '#') put(x + c, y + r);
        x += w + 1;
    }
}

// The glyphs' strokes drawn larger: a line one pixel wide through the
// middles of each run of set pixels, across, down and diagonally where no
// straight neighbour joins them, with round ends, so that the letters of
// a picture drawn at a multiple keep their shape with smooth edges
// instead of turning into blocks.
void glyph_strokes(cairo_t *cr, const Font &f, const char *text, int x, int y)
{
    std::vector<std::pair<int, int>> set;
    for_text_pixels(f, text, x, y, [&](int px, int py) { set.push_back({px, py}); });
    auto on = [&](int px, int py) {
        for (auto &p : set)
            if (p.first == px && p.second == py) return true;
        return false;
    };
    auto line = [cr](int x0, int y0, int x1, int y1) {
        cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
        cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    };
    for (auto &p : set) {
        int px = p.first, py = p.second;
        bool joined = false;
        if (on(px + 1, py)) line(px, py, px + 1, py), joined = true;
        if (on(px, py + 1)) line(px, py, px, py + 1), joined = true;
        if (on(px + 1, py + 1) && !on(px + 1, py) && !on(px, py + 1))
            line(px, py, px + 1, py + 1), joined = true;
        if (on(px - 1, py + 1) && !on(px - 1, py) && !on(px, py + 1))
            line(px, py, px - 1, py + 1), joined = true;
        joined = joined || on(px - 1, py) || on(px, py - 1) || on(px - 1, py - 1) || on(px + 1, py - 1);
        if (!joined) line(px, py, px, py);
    }
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// Pixel text in one colour on a cairo context: crisp pixels at the size
// of the pixel font, smooth strokes when the context draws larger.
void draw_text(cairo_t *cr, const Font &f, const char *text, int x, int y, Rgb c, double alpha = 1.0)
{
    cairo_save(cr);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xx > 1.0) {
        glyph_strokes(cr, f, text, x, y);
    } else {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        for_text_pixels(f, text, x, y, [cr](int px, int py) { cairo_rectangle(cr, px, py, 1, 1); });
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// Same, centred on column cx.
void draw_text_centred(cairo_t *cr, const Font &f, const char *text, int cx, int y, Rgb c,
                       double alpha = 1.0)
{
    draw_text(cr, f, text, cx - text_width(f, text) / 2, y, c, alpha);
}

bool save(cairo_surface_t *s, const std::string &path)
{
    cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "mkpictures: can't write '%s': %s\n", path.c_str(),
                cairo_status_to_string(st));
        return false;
    }
    return true;
}

// ---- Knob panel --------------------------------------------------------

const int PANEL_W = 233;
const int PANEL_H = 75;
const int FACE = 23;          // the knob windows' size
const int FACE_Y = 17;        // their top row in the panel
const double PIVOT = 11.5;    // the pointer's pivot within a face

// A mark of a knob's scale: its angle in degrees (0 up, clockwise), and
// whether it is a major one.
struct Mark
{
    double angle;
    bool major;
};

struct KnobFace
{
    int x;                     // left column of the face
    const char *label;
    Rgb label_color;           // the colour of the knob's value text
    const char *low, *high;    // the ends of the scale
    Mark marks[12];
    int nmarks;
};

double lin_angle(double v, double lo, double hi)
{
    return -135.0 + 270.0 * (v - lo) / (hi - lo);
}

double log_angle(double v, double lo, double hi)
{
    return -135.0 + 270.0 * log(v / lo) / log(hi / lo);
}

KnobFace input_face()
{
    KnobFace k = {30, "INPUT", {0.9, 0.9, 0.2}, "-10", "+30", {}, 0};
    for (int db = -10; db <= 30; db += 5)
        k.marks[k.nmarks++] = {lin_angle(db, -10, 30), db % 10 == 0};
    return k;
}

KnobFace threshold_face()
{
    KnobFace k = {105, "THRESHOLD", {1.0, 0.6, 0.2}, "-10", "0", {}, 0};
    for (int db = -10; db <= 0; db++) k.marks[k.nmarks++] = {lin_angle(db, -10, 0), db % 5 == 0};
    return k;
}

KnobFace release_face()
{
    KnobFace k = {180, "RELEASE", {0.6, 0.6, 1.0}, "1ms", "1s", {}, 0};
    for (double decade = 0.001; decade < 1.5; decade *= 10)
        for (double f : {1.0, 2.0, 5.0})
            if (decade * f <= 1.0001)
                k.marks[k.nmarks++] = {log_angle(decade * f, 0.001, 1.0), f == 1.0};
    return k;
}

// Point at radius r and angle a (degrees, 0 up, clockwise) from (cx, cy).
void polar(double cx, double cy, double r, double a, double &x, double &y)
{
    double t = a * M_PI / 180.0;
    x = cx + r * sin(t);
    y = cy - r * cos(t);
}

// The plate the knobs sit on: a shallow recess with a soft bevel.
void draw_plate(cairo_t *cr)
{
    auto rounded = [cr](double x, double y, double w, double h, double r) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
        cairo_close_path(cr);
    };
    // A lighter lower-right edge and a darker upper-left one read as a recess.
    rounded(3.5, 3.5, PANEL_W - 6, PANEL_H - 6, 5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    rounded(2.5, 2.5, PANEL_W - 6, PANEL_H - 6, 5);
    cairo_pattern_t *fill = cairo_pattern_create_linear(0, 2, 0, PANEL_H - 3);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.200, 0.200, 0.205);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.225, 0.225, 0.230);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_stroke(cr);
}

void draw_scale(cairo_t *cr, const KnobFace &k, double cx, double cy)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int i = 0; i < k.nmarks; i++) {
        const Mark &m = k.marks[i];
        double x0, y0, x1, y1;
        polar(cx, cy, 13.5, m.angle, x0, y0);
        polar(cx, cy, m.major ? 17.0 : 15.5, m.angle, x1, y1);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        Rgb c = m.major ? grey(0.86) : grey(0.58);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, m.major ? 1.1 : 0.9);
        cairo_stroke(cr);
    }
    // The figures of the two ends sit just below the ends of the sweep.
    int ty = (int) cy + 13;
    draw_text(cr, figure_font, k.low, (int) cx - 13 - text_width(figure_font, k.low) + 1, ty + 1,
              grey(0.70));
    draw_text(cr, figure_font, k.high, (int) cx + 13, ty + 1, grey(0.70));
}

// A round knob: a soft shadow, a dark skirt and a light brushed cap on
// which the black pointer stands out.
void draw_knob(cairo_t *cr, double cx, double cy)
{
    for (int i = 0; i < 4; i++) {
        cairo_arc(cr, cx + 0.4, cy + 1.2, 11.6 - i * 0.5, 0, 2 * M_PI);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
        cairo_fill(cr);
    }
    cairo_pattern_t *skirt = cairo_pattern_create_linear(cx, cy - 11, cx, cy + 11);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.34, 0.34, 0.35);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.08, 0.08, 0.09);
    cairo_arc(cr, cx, cy, 11.0, 0, 2 * M_PI);
    cairo_set_source(cr, skirt);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);

    cairo_pattern_t *cap = cairo_pattern_create_linear(cx - 7, cy - 8, cx + 7, cy + 8);
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.93, 0.93, 0.92);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.60, 0.60, 0.60);
    cairo_arc(cr, cx, cy, 9.0, 0, 2 * M_PI);
    cairo_set_source(cr, cap);
    cairo_fill(cr);
    cairo_pattern_destroy(cap);

    // A faint sheen in the upper left of the cap.
    cairo_pattern_t *sheen = cairo_pattern_create_radial(cx - 3, cy - 3.5, 0.5, cx - 3, cy - 3.5, 7);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.45);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0.0);
    cairo_arc(cr, cx, cy, 9.0, 0, 2 * M_PI);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);

    cairo_pattern_t *rim = cairo_pattern_create_linear(cx, cy - 9, cx, cy + 9);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0, 0, 0, 0.45);
    cairo_arc(cr, cx, cy, 8.6, 0, 2 * M_PI);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
}

// The panel n times as large as the knob windows' layout, into path.
bool draw_panel(const std::string &path, int n)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, PANEL_W * n, PANEL_H * n);
    cairo_t *cr = cairo_create(s);
    if (n != 1) cairo_scale(cr, n, n);
    draw_plate(cr);
    for (const KnobFace &k : {input_face(), threshold_face(), release_face()}) {
        double cx = k.x + PIVOT, cy = FACE_Y + PIVOT;
        draw_scale(cr, k, cx, cy);
        draw_knob(cr, cx, cy);
        draw_text_centred(cr, caps_font, k.label, (int) cx + 1, 55, mix(grey(0.8), k.label_color, 0.6));
    }
    cairo_destroy(cr);
    bool ok = save(s, path);
    cairo_surface_destroy(s);
    return ok;
}

// ---- Logo --------------------------------------------------------------

// A red badge with a waveform whose peaks are held flat under a ceiling,
// drawn for 35 x 35 units.
const int LOGO = 35;

void draw_logo(cairo_t *cr)
{

    auto badge = [cr](double x, double y, double w, double h, double r) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
        cairo_close_path(cr);
    };
    badge(2.5, 2.5, 30, 30, 6);
    cairo_pattern_t *fill = cairo_pattern_create_linear(0, 3, 0, 32);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.90, 0.24, 0.18);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.55, 0.06, 0.05);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgba(cr, 0.20, 0.0, 0.0, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    badge(3.5, 3.5, 28, 28, 5);
    cairo_set_source_rgba(cr, 1, 0.7, 0.6, 0.25);
    cairo_stroke(cr);

    // A rising burst: faint where it would go, white where the limiter
    // holds it between the two ceilings.
    const double mid = 17.5, hold = 5.5, x0 = 7, x1 = 28;
    auto wave = [&](double x) {
        double t = (x - x0) / (x1 - x0);
        return 10.0 * sin(t * 2 * M_PI * 1.5);
    };
    auto trace = [&](bool held) {
        for (int i = 0; i <= 84; i++) {
            double x = x0 + i * (x1 - x0) / 84;
            double v = wave(x);
            if (held) v = fmax(-hold, fmin(hold, v));
            if (i == 0)
                cairo_move_to(cr, x, mid - v);
            else
                cairo_line_to(cr, x, mid - v);
        }
    };
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_save(cr);
    cairo_rectangle(cr, 4, 4, 27, 27);
    cairo_clip(cr);
    trace(false);
    cairo_set_source_rgba(cr, 1, 0.75, 0.7, 0.35);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
    for (double y : {mid - hold - 1.5, mid + hold + 1.5}) {
        cairo_move_to(cr, 5.5, y);
        cairo_line_to(cr, 29.5, y);
    }
    cairo_set_source_rgba(cr, 1, 0.85, 0.8, 0.55);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    trace(true);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

// The logo as a picture of n x n pixels.
bool draw_logo_png(const std::string &path, int n)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t *cr = cairo_create(s);
    if (n != LOGO) cairo_scale(cr, (double) n / LOGO, (double) n / LOGO);
    draw_logo(cr);
    cairo_destroy(cr);
    bool ok = save(s, path);
    cairo_surface_destroy(s);
    return ok;
}

// The logo as a scalable icon, in the same units.
bool draw_logo_svg(const std::string &path)
{
    cairo_surface_t *s = cairo_svg_surface_create(path.c_str(), LOGO, LOGO);
    cairo_t *cr = cairo_create(s);
    draw_logo(cr);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_status_t st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "mkpictures: can't write '%s': %s\n", path.c_str(), cairo_status_to_string(st));
        return false;
    }
    return true;
}

// ---- Meter -------------------------------------------------------------

// Picture column c is c - 105 tenths of a dB on the meter's scale: the
// peak relative to the threshold for the bar, the gain reduction for the
// history colours of row 0.
const int METER_W = 311;
const int METER_H = 8;
const int ZERO_COL = 105;

double col_db(int c)
{
    return (c - ZERO_COL) / 10.0;
}

// The lit colour at a scale position: green below the threshold, then
// yellow for light limiting, orange past 6 dB, red past 10 dB.
Rgb lit_color(double db)
{
    struct Stop
    {
        double db;
        Rgb c;
    };
    static const Stop stops[] = {
        {-10.5, {0.10, 0.55, 0.28}}, {-0.1, {0.30, 0.88, 0.36}}, {0.0, {0.62, 0.92, 0.30}},
        {3.0, {0.98, 0.90, 0.25}},   {6.0, {1.00, 0.62, 0.15}},  {10.0, {1.00, 0.30, 0.14}},
        {20.5, {0.90, 0.12, 0.18}},
    };
    const int n = sizeof stops / sizeof stops[0];
    if (db <= stops[0].db) return stops[0].c;
    for (int i = 1; i < n; i++)
        if (db <= stops[i].db)
            return mix(stops[i - 1].c, stops[i].c, (db - stops[i - 1].db) / (stops[i].db - stops[i - 1].db));
    return stops[n - 1].c;
}

// A cairo-free pixel grid, so that every pixel of the meter is exact.
struct Pixels
{
    double r[METER_H][METER_W], g[METER_H][METER_W], b[METER_H][METER_W], a[METER_H][METER_W];

    void set(int x, int y, Rgb c, double alpha = 1.0)
    {
        if (x < 0 || x >= METER_W || y < 0 || y >= METER_H) return;
        r[y][x] = c.r;
        g[y][x] = c.g;
        b[y][x] = c.b;
        a[y][x] = alpha;
    }
    Rgb get(int x, int y) const { return {r[y][x], g[y][x], b[y][x]}; }

    bool save(const std::string &path) const
    {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, METER_W, METER_H);
        cairo_surface_flush(s);
        unsigned char *data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        auto byte = [](double v) { return (unsigned) lround(fmin(fmax(v, 0.0), 1.0) * 255.0); };
        for (int y = 0; y < METER_H; y++)
            for (int x = 0; x < METER_W; x++) {
                unsigned al = byte(a[y][x]);
                // cairo keeps premultiplied pixels, in native-endian ARGB words.
                unsigned px = al << 24 | (byte(r[y][x] * a[y][x]) << 16)
                              | (byte(g[y][x] * a[y][x]) << 8) | byte(b[y][x] * a[y][x]);
                memcpy(data + y * stride + 4 * x, &px, 4);
            }
        cairo_surface_mark_dirty(s);
        bool ok = ::save(s, path);
        cairo_surface_destroy(s);
        return ok;
    }
};

// The scale figures, centred on their ticks; the left end needs none.
const int FIGURE_DB[] = {-5, 0, 5, 10, 15, 20};

// The bar in rows 1 to 7: a rounded tube of the colour each column gets,
// with a tick at every dB and a figure at every 5 dB. Lit, the ticks and
// figures are cut darker into the colour; unlit, they are drawn light on
// a dark tube tinted with the colour it will light in.
void draw_bar(Pixels &p, bool lit)
{
    const Rgb bg = grey(0.1);
    for (int c = 0; c < METER_W; c++) {
        Rgb full = lit_color(col_db(c));
        Rgb body = lit ? full : mix(bg, full, 0.22);
        for (int y = 1; y <= 7; y++) {
            // Light from above: the top row brighter, the bottom darker.
            double shade = y == 1 ? 1.15 : y == 7 ? 0.72 : 1.0;
            Rgb v = {fmin(body.r * shade, 1.0), fmin(body.g * shade, 1.0), fmin(body.b * shade, 1.0)};
            p.set(c, y, v);
        }
    }
    Rgb mark_dim = grey(0.42), figure_dim = grey(0.66);
    auto mark = [&](int c, int y) {
        Rgb v = lit ? mix(p.get(c, y), grey(0.0), 0.55) : mark_dim;
        p.set(c, y, v);
    };
    for (int db = -10; db <= 20; db++) {
        int c = ZERO_COL + 10 * db;
        bool major = db % 5 == 0;
        mark(c, 1);
        mark(c, 7);
        if (major) {
            mark(c - 1, 7);
            mark(c + 1, 7);
        }
    }
    for (int db : FIGURE_DB) {
        char text[8];
        snprintf(text, sizeof text, "%d", db);
        int c = ZERO_COL + 10 * db;
        int x = c - text_width(figure_font, text) / 2;
        // A minus sign hangs left of the figure, so the digits stay centred.
        if (db < 0) x = c - text_width(figure_font, text + 1) / 2 - 3;
        for_text_pixels(figure_font, text, x, 2, [&](int px, int py) {
            if (lit)
                p.set(px, py, mix(p.get(px, py), grey(0.0), 0.72));
            else
                p.set(px, py, figure_dim);
        });
    }
}

// The same bars n times as large, drawn with cairo: the colours run
// smoothly along the scale and the ticks and figures have smooth edges.
// Row 0 keeps the history colours in one row; the bar fills rows 1 to 7n.
bool draw_large_meter(const std::string &path, int n, bool lit)
{
    const int w = METER_W * n, h = 1 + 7 * n;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    const Rgb bg = grey(0.1);
    // Each 1x column's colour at its middle, and between the middles the
    // colours blend.
    auto gradient = [&](double shade, bool dim) {
        cairo_pattern_t *g = cairo_pattern_create_linear(0.5, 0, METER_W - 0.5, 0);
        for (int c = 0; c < METER_W; c++) {
            Rgb full = lit_color(col_db(c));
            Rgb body = dim ? mix(bg, full, 0.22) : full;
            cairo_pattern_add_color_stop_rgb(g, c / (METER_W - 1.0), fmin(body.r * shade, 1.0),
                                             fmin(body.g * shade, 1.0), fmin(body.b * shade, 1.0));
        }
        return g;
    };
    if (lit) {
        // The history colours: one row, left of the zero column empty.
        cairo_save(cr);
        cairo_scale(cr, n, 1);
        cairo_pattern_t *g = gradient(1.0, false);
        cairo_set_source(cr, g);
        cairo_rectangle(cr, ZERO_COL, 0, METER_W - ZERO_COL, 1);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        cairo_restore(cr);
    }
    // 1x row 1 lands on row 1.
    cairo_translate(cr, 0, 1 - n);
    cairo_scale(cr, n, n);
    // Light from above: the top row brighter, the bottom darker.
    for (int band = 0; band < 3; band++) {
        double y0 = band == 0 ? 1 : band == 1 ? 2 : 7, y1 = band == 0 ? 2 : band == 1 ? 7 : 8;
        cairo_pattern_t *g = gradient(band == 0 ? 1.15 : band == 2 ? 0.72 : 1.0, !lit);
        cairo_set_source(cr, g);
        cairo_rectangle(cr, 0, y0, METER_W, y1 - y0);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
    // Lit, ticks and figures are cut darker into the colour; unlit, drawn
    // light on the dark tube.
    Rgb mark_dim = grey(0.42), figure_dim = grey(0.66);
    if (lit) cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    else cairo_set_source_rgb(cr, mark_dim.r, mark_dim.g, mark_dim.b);
    for (int db = -10; db <= 20; db++) {
        int c = ZERO_COL + 10 * db;
        cairo_rectangle(cr, c, 1, 1, 1);
        cairo_rectangle(cr, db % 5 == 0 ? c - 1 : c, 7, db % 5 == 0 ? 3 : 1, 1);
    }
    cairo_fill(cr);
    for (int db : FIGURE_DB) {
        char text[8];
        snprintf(text, sizeof text, "%d", db);
        int c = ZERO_COL + 10 * db;
        int x = db < 0 ? c - text_width(figure_font, text + 1) / 2 - 3
                       : c - text_width(figure_font, text) / 2;
        if (lit) draw_text(cr, figure_font, text, x, 2, grey(0.0), 0.72);
        else draw_text(cr, figure_font, text, x, 2, figure_dim);
    }
    cairo_destroy(cr);
    bool ok = save(s, path);
    cairo_surface_destroy(s);
    return ok;
}

bool draw_meters(const std::string &dir)
{
    static Pixels dim, lit;
    memset(&dim, 0, sizeof dim);
    memset(&lit, 0, sizeof lit);
    draw_bar(dim, false);
    draw_bar(lit, true);
    // Row 0 of the lit picture colours the gain-reduction history; left of
    // the zero column the history never reaches.
    for (int c = ZERO_COL; c < METER_W; c++) lit.set(c, 0, lit_color(col_db(c)));
    return dim.save(dir + "/hmeter0.png") && lit.save(dir + "/hmeter1.png");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mkpictures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = draw_panel(dir + "/parsect.png", 1);
    ok = draw_logo_png(dir + "/redvomra.png", LOGO) && ok;
    for (int n : {48, 64, 128, 256})
        ok = draw_logo_png(dir + "/icon" + std::to_string(n) + ".png", n) && ok;
    ok = draw_logo_svg(dir + "/icon.svg") && ok;
    ok = draw_meters(dir) && ok;
    // Four times as large, for the window drawn larger: the program
    // reduces them to its scale. (After the icon: cairo numbers the
    // surfaces of a process, and the icon names its own.)
    ok = draw_panel(dir + "/parsect@4x.png", 4) && ok;
    ok = draw_logo_png(dir + "/redvomra@4x.png", 4 * LOGO) && ok;
    ok = draw_large_meter(dir + "/hmeter0@4x.png", 4, false) && ok;
    ok = draw_large_meter(dir + "/hmeter1@4x.png", 4, true) && ok;
    return ok ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/pngimage.h"

#include <math.h>
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace {

const float INV255 = 0.003921569f;
// Widest and highest picture accepted; libpng refuses larger ones as an
// error while reading.
const png_uint_32 MAX_SIDE = 4096;

// The background's components, 0 to 255; black without one.
void background_components(XftColor *background, float bg[3])
{
    bg[0] = bg[1] = bg[2] = 0;
    if (background) {
        bg[0] = background->color.red >> 8;
        bg[1] = background->color.green >> 8;
        bg[2] = background->color.blue >> 8;
    }
}

// Puts components of 0 to 255 into the image's pixel at x, y.
struct PixelMaker
{
    explicit PixelMaker(XImage *image)
        : image(image), mask{image->red_mask, image->green_mask, image->blue_mask}
    {
        for (int k = 0; k < 3; k++) scale[k] = (float) mask[k] * INV255;
    }
    void put(int x, int y, const float v[3]) const
    {
        unsigned long pixel = 0;
        for (int k = 0; k < 3; k++) pixel |= (unsigned long) ((uint64_t) (v[k] * scale[k]) & mask[k]);
        XPutPixel(image, x, y, pixel);
    }

    XImage *image;
    unsigned long mask[3];
    float scale[3];
};

// One pixel of a row over the background, components 0 to 255. Rows hold
// 3 bytes a pixel, or 4 when the picture kept an alpha channel; the result
// is the next pixel.
const png_byte *blend_pixel(const png_byte *p, bool has_alpha, const float bg[3], float v[3])
{
    float a = has_alpha ? p[3] * INV255 : 1.0f;
    for (int k = 0; k < 3; k++) v[k] = a * p[k] + (1.0f - a) * bg[k];
    return p + (has_alpha ? 4 : 3);
}

// Blends each pixel over the background and puts it into the image.
void convert_pixels(XImage *image, png_bytep *rows, int width, int height,
                    bool has_alpha, XftColor *background)
{
    float bg[3];
    background_components(background, bg);
    const PixelMaker maker(image);
    for (int y = 0; y < height; y++) {
        const png_byte *p = rows[y];
        for (int x = 0; x < width; x++) {
            float v[3];
            p = blend_pixel(p, has_alpha, bg, v);
            maker.put(x, y, v);
        }
    }
}

// Components of 0 to 255, 3 floats a pixel, into the image.
void put_components(XImage *image, const float *v, int width, int height)
{
    const PixelMaker maker(image);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++, v += 3) maker.put(x, y, v);
}

// A blank image of the display's default visual and depth, with a pixel
// buffer that XDestroyImage frees; null if either cannot be had.
XImage *create_image(X_display *disp, int width, int height)
{
    XImage *image = XCreateImage(disp->dpy(), disp->dvi(), disp->depth(), ZPixmap, 0,
                                 nullptr, width, height, 32, 0);
    if (!image) return nullptr;
    image->data = (char *) malloc((size_t) image->bytes_per_line * height);
    if (!image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

// A decoded picture: rows of 3 bytes a pixel, or 4 with alpha. Owns the
// libpng structures until release().
struct Decoded
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0, height = 0;
    bool has_alpha = false;
    png_bytep *rows = nullptr;

    void release() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the picture at path; false after the message for most failures.
bool decode(const char *path, Decoded &d)
{
    FILE *fp = fopen(path, "r");
    if (!fp) {
        fprintf(stderr, "Can't open '%s'\n", path);
        return false;
    }
    png_byte sig[8];
    if (fread(sig, 8, 1, fp) != 1 || png_sig_cmp(sig, 0, 8)) {
        fprintf(stderr, "'%s' is not a PNG file\n", path);
        fclose(fp);
        return false;
    }
    fseek(fp, 0, SEEK_SET);

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        fclose(fp);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(fp);
        return false;
    }
    // libpng's default error handler comes back here. png, info and fp are
    // not changed after this point, so they survive the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(fp);
        fprintf(stderr, "png:longjmp()\n");
        return false;
    }
    png_init_io(png, fp);
    // png_read_png allocates every row for the size the header claims before
    // it decodes one: a damaged header of a few bytes could otherwise ask for
    // gigabytes. The pictures are a few hundred pixels a side.
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    // Grey pictures become RGB as well, so every row is 3 or 4 bytes a pixel.
    png_read_png(png, info,
                 PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND
                     | PNG_TRANSFORM_GRAY_TO_RGB,
                 nullptr);
    fclose(fp);

    d.png = png;
    d.info = info;
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.has_alpha = png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA;
    d.rows = png_get_rows(png, info);
    return true;
}

// The blended components of every pixel, 0 to 255, 3 floats a pixel.
std::vector<float> blended(const Decoded &d, XftColor *background)
{
    float bg[3];
    background_components(background, bg);
    std::vector<float> out((size_t) 3 * d.width * d.height);
    float *o = out.data();
    for (int y = 0; y < d.height; y++) {
        const png_byte *p = d.rows[y];
        for (int x = 0; x < d.width; x++, o += 3) p = blend_pixel(p, d.has_alpha, bg, o);
    }
    return out;
}

// For each of n cells of an axis that m source cells span, the source
// cells it covers and how much of each: the share of the area, so that a
// picture reduced this way is one drawn at the smaller size with every
// pixel the average of what it covers.
struct Taps
{
    int first;
    std::vector<float> weight;
};

std::vector<Taps> area_taps(int m, int n)
{
    if (m <= 0 || n <= 0) return {};
    std::vector<Taps> taps(n);
    const double ratio = (double) m / n;
    for (int i = 0; i < n; i++) {
        double a = i * ratio, b = (i + 1) * ratio;
        int j0 = (int) floor(a), j1 = std::min(m, (int) ceil(b));
        taps[i].first = j0;
        for (int j = j0; j < j1; j++) {
            double w = std::min(b, j + 1.0) - std::max(a, (double) j);
            taps[i].weight.push_back((float) (w / ratio));
        }
    }
    return taps;
}

// The m rows at in as n rows at out, rows of w pixels.
void resample_rows(const float *in, int w, int m, int n, float *out)
{
    const size_t row = (size_t) 3 * w;
    for (const Taps &t : area_taps(m, n)) {
        for (size_t x = 0; x < row; x++) {
            float v = 0;
            for (size_t j = 0; j < t.weight.size(); j++) v += t.weight[j] * in[(t.first + j) * row + x];
            *out++ = v;
        }
    }
}

// Every row of in, sw pixels wide, as w pixels at out.
void resample_columns(const float *in, int sw, int rows, int w, float *out)
{
    const std::vector<Taps> taps = area_taps(sw, w);
    for (int y = 0; y < rows; y++, in += (size_t) 3 * sw)
        for (const Taps &t : taps)
            for (int k = 0; k < 3; k++) {
                float v = 0;
                for (size_t j = 0; j < t.weight.size(); j++) v += t.weight[j] * in[(t.first + j) * 3 + k];
                *out++ = v;
            }
}

}  // namespace

XImage *load_png_image(const char *path, X_display *disp, XftColor *background)
{
    Decoded d;
    if (!decode(path, d)) return nullptr;
    XImage *image = create_image(disp, d.width, d.height);
    if (image) convert_pixels(image, d.rows, d.width, d.height, d.has_alpha, background);
    d.release();
    return image;
}

XImage *load_png_image_resized(const char *path, X_display *disp, XftColor *background, int width,
                               int height, int top_rows)
{
    Decoded d;
    if (!decode(path, d)) return nullptr;
    if (d.width == width && d.height == height) {
        XImage *image = create_image(disp, width, height);
        if (image) convert_pixels(image, d.rows, width, height, d.has_alpha, background);
        d.release();
        return image;
    }
    if (top_rows < 0 || top_rows >= height || top_rows >= d.height) top_rows = 0;
    std::vector<float> src = blended(d, background);
    const int sw = d.width, sh = d.height;
    d.release();

    // Across first, then down, the top rows and the rest apart.
    std::vector<float> across((size_t) 3 * width * sh);
    resample_columns(src.data(), sw, sh, width, across.data());
    std::vector<float> out((size_t) 3 * width * height);
    const size_t top = (size_t) 3 * width * top_rows;
    resample_rows(across.data(), width, top_rows, top_rows, out.data());
    resample_rows(across.data() + top, width, sh - top_rows, height - top_rows, out.data() + top);

    XImage *image = create_image(disp, width, height);
    if (image) put_components(image, out.data(), width, height);
    return image;
}

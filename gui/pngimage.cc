// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/pngimage.h"

#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const float INV255 = 0.003921569f;
// Widest and highest picture accepted; libpng refuses larger ones as an
// error while reading.
const png_uint_32 MAX_SIDE = 4096;

// Blends each pixel over the background and puts it into the image. Rows
// hold 3 bytes a pixel, or 4 when the picture kept an alpha channel.
void convert_pixels(XImage *image, png_bytep *rows, int width, int height,
                    bool has_alpha, XftColor *background)
{
    float bg[3] = {0, 0, 0};
    if (background) {
        bg[0] = background->color.red >> 8;
        bg[1] = background->color.green >> 8;
        bg[2] = background->color.blue >> 8;
    }
    const unsigned long mask[3] = {image->red_mask, image->green_mask, image->blue_mask};
    float scale[3];
    for (int k = 0; k < 3; k++) scale[k] = (float) mask[k] * INV255;

    for (int y = 0; y < height; y++) {
        const png_byte *p = rows[y];
        for (int x = 0; x < width; x++) {
            float a = has_alpha ? p[3] * INV255 : 1.0f;
            unsigned long pixel = 0;
            for (int k = 0; k < 3; k++) {
                float v = (a * p[k] + (1.0f - a) * bg[k]) * scale[k];
                pixel |= (unsigned long) ((uint64_t) v & mask[k]);
            }
            XPutPixel(image, x, y, pixel);
            p += has_alpha ? 4 : 3;
        }
    }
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

}  // namespace

XImage *load_png_image(const char *path, X_display *disp, XftColor *background)
{
    FILE *fp = fopen(path, "r");
    if (!fp) {
        fprintf(stderr, "Can't open '%s'\n", path);
        return nullptr;
    }
    png_byte sig[8];
    if (fread(sig, 8, 1, fp) != 1 || png_sig_cmp(sig, 0, 8)) {
        fprintf(stderr, "'%s' is not a PNG file\n", path);
        fclose(fp);
        return nullptr;
    }
    fseek(fp, 0, SEEK_SET);

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        fclose(fp);
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(fp);
        return nullptr;
    }
    // libpng's default error handler comes back here. png, info and fp are
    // not changed after this point, so they survive the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(fp);
        fprintf(stderr, "png:longjmp()\n");
        return nullptr;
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

    int width = png_get_image_width(png, info);
    int height = png_get_image_height(png, info);
    int ctype = png_get_color_type(png, info);
    png_bytep *rows = png_get_rows(png, info);

    XImage *image = create_image(disp, width, height);
    if (image) convert_pixels(image, rows, width, height, ctype & PNG_COLOR_MASK_ALPHA, background);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    return image;
}

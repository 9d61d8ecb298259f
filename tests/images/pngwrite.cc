// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/images/pngwrite.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

bool write_png(const std::string &path, const PngPicture &pic)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // Stays null if either create call fails, so one test below covers both.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Any libpng error further down jumps back here and takes the clean-up branch. The null test
    // has to come first, because png_jmpbuf needs a valid png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, pic.width, pic.height, pic.bit_depth, pic.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!pic.palette.empty())
        png_set_PLTE(png, info, pic.palette.data(), (int) pic.palette.size());
    if (!pic.trns.empty()) png_set_tRNS(png, info, pic.trns.data(), (int) pic.trns.size(), nullptr);
    if (pic.trns_value[0] >= 0) {
        png_color_16 v = {};
        // Grey pictures use gray and RGB pictures use red, so setting both spares a check of the
        // colour type.
        v.gray = v.red = (png_uint_16) pic.trns_value[0];
        v.green = (png_uint_16) pic.trns_value[1];
        v.blue = (png_uint_16) pic.trns_value[2];
        png_set_tRNS(png, info, nullptr, 0, &v);
    }
    png_write_info(png, info);
    // Bytes a row, whatever the packing: three 2-bit pixels in one row make a stride of 1. The
    // height must not be 0.
    size_t stride = pic.rows.size() / pic.height;
    for (int y = 0; y < pic.height; y++)
        png_write_row(png, pic.rows.data() + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a late write error still makes the result false.
    return fclose(fp) == 0;
}

std::string read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

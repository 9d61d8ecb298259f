// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Small PNG files for the loader tests, written with libpng.

#ifndef VOMRA_TESTS_IMAGES_PNGWRITE_H
#define VOMRA_TESTS_IMAGES_PNGWRITE_H

#include <png.h>
#include <stdint.h>

#include <string>
#include <vector>

struct PngPicture
{
    int width, height;
    int color_type;            // PNG_COLOR_TYPE_*
    int bit_depth;
    std::vector<uint8_t> rows; // height rows, each packed as libpng takes it
    std::vector<png_color> palette;
    std::vector<uint8_t> trns; // palette alphas; or for grey/RGB, the transparent value below
    int trns_value[3] = {-1, -1, -1};
};

// Writes the picture to path; false on any libpng or file error.
bool write_png(const std::string &path, const PngPicture &pic);

std::string read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::string &bytes);

#endif

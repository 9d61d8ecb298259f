// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The committed pictures: the sizes and colour types the program loads,
// and the parts of them that the meter and the knobs rely on.

#include <gtest/gtest.h>
#include <math.h>
#include <png.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

struct Picture
{
    int width = 0, height = 0, color_type = -1, bit_depth = 0;
    std::vector<png_byte> rgba;  // 4 bytes a pixel, as decoded

    const png_byte *at(int x, int y) const { return &rgba[4 * (y * width + x)]; }
};

Picture read_picture(const std::string &file)
{
    Picture p;
    std::string path = vt::data_dir() + "/" + file;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        ADD_FAILURE() << "can't open " << path;
        return p;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng can't read " << path;
    } else {
        png_init_io(png, fp);
        png_read_info(png, info);
        p.width = png_get_image_width(png, info);
        p.height = png_get_image_height(png, info);
        p.color_type = png_get_color_type(png, info);
        p.bit_depth = png_get_bit_depth(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        p.rgba.resize((size_t) 4 * p.width * p.height);
        std::vector<png_bytep> rows(p.height);
        for (int y = 0; y < p.height; y++) rows[y] = &p.rgba[(size_t) 4 * p.width * y];
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    return p;
}

// Blended over a grey as the program does it; brightness from 0 to 255.
double shown(const png_byte *px, int k, int grey)
{
    return px[k] * (px[3] / 255.0) + grey * (1.0 - px[3] / 255.0);
}

double brightness(const png_byte *px, int grey)
{
    return 0.30 * shown(px, 0, grey) + 0.59 * shown(px, 1, grey) + 0.11 * shown(px, 2, grey);
}

const int PANEL_GREY = 64, METER_GREY = 25;

TEST(Pictures, HaveTheSizesAndColourTypesTheLoaderNeeds)
{
    struct
    {
        const char *file;
        int width, height;
    } cases[] = {
        {"parsect.png", 233, 75},
        {"redvomra.png", 35, 35},
        {"hmeter0.png", 311, 8},
        {"hmeter1.png", 311, 8},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        Picture p = read_picture(c.file);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        // Colour pictures of 8-bit samples: what the loader takes as it is.
        EXPECT_TRUE(p.color_type == PNG_COLOR_TYPE_RGB || p.color_type == PNG_COLOR_TYPE_RGB_ALPHA)
            << p.color_type;
        EXPECT_EQ(p.bit_depth, 8);
    }
}

// Every scale position of the history, 0 to 20.5 dB of reduction, has a
// colour that stands out from the meter's background.
TEST(Pictures, HistoryRowMarksEveryReduction)
{
    Picture lit = read_picture("hmeter1.png");
    ASSERT_EQ(lit.width, 311);
    for (int c = 105; c < 311; c++) {
        SCOPED_TRACE(c);
        EXPECT_GT(brightness(lit.at(c, 0), METER_GREY), 3 * METER_GREY);
    }
}

// Each column of the bar looks clearly different lit and unlit, so the
// bar's end is visible wherever it stops; and lit is the brighter bar
// (figures may be cut dark into it).
TEST(Pictures, LitBarStandsOutFromTheUnlitOneInEveryColumn)
{
    Picture dim = read_picture("hmeter0.png"), lit = read_picture("hmeter1.png");
    ASSERT_EQ(dim.width, 311);
    ASSERT_EQ(lit.width, 311);
    double dim_total = 0, lit_total = 0;
    for (int c = 1; c < 311; c++) {
        SCOPED_TRACE(c);
        double change = 0;
        for (int y = 1; y <= 7; y++) {
            double d = brightness(dim.at(c, y), METER_GREY), l = brightness(lit.at(c, y), METER_GREY);
            change += fabs(l - d);
            dim_total += d;
            lit_total += l;
        }
        EXPECT_GE(change, 7 * 40);
    }
    EXPECT_GT(lit_total, 2 * dim_total);
}

// The knobs draw a black pointer from the pivot to 11 pixels out over
// their rectangle of the panel, so each face is light where it turns.
TEST(Pictures, KnobFacesAreLightUnderThePointer)
{
    Picture panel = read_picture("parsect.png");
    ASSERT_EQ(panel.width, 233);
    for (int x0 : {30, 105, 180}) {
        SCOPED_TRACE(x0);
        for (int y = 17; y < 40; y++)
            for (int x = x0; x < x0 + 23; x++) {
                double r = hypot(x + 0.5 - (x0 + 11.5), y + 0.5 - (17 + 11.5));
                if (r <= 7.5) {
                    EXPECT_GT(brightness(panel.at(x, y), PANEL_GREY), 120) << x << "," << y;
                }
            }
    }
}

}  // namespace

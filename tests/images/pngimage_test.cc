// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// load_png_image against small PNG files written here with libpng, on a
// private 24-bit X server.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "gui/pngimage.h"
#include "platform/brenix.h"
#include "tests/images/pngwrite.h"
#include "tests/support/support.h"

namespace {

// A background colour as the loader sees it: only the XRenderColor counts.
struct Background
{
    // When false, the pixel test passes the loader a null pointer instead of a colour, and r, g
    // and b are ignored.
    bool present;
    // 16 bits a channel, as in XRenderColor. The expected pixels show only the high byte of each:
    // 0xab12 counts as 0xab.
    unsigned short r, g, b;
};
const Background NO_BACKGROUND = {false, 0, 0, 0};

// Lets a unique_ptr own an XImage, so that an ASSERT that leaves the test early still frees the
// structure and its pixel data.
struct ImageFree
{
    void operator()(XImage *im) const { XDestroyImage(im); }
};

struct PixelCase
{
    const char *name;
    PngPicture png;
    Background bg;
    std::vector<unsigned long> expected;  // 0xRRGGBB, row by row
};

// Leaves the palette and alphas empty and trns_value at -1, so write_png adds neither a PLTE nor a
// tRNS chunk. The rows must all be equally long, because write_png finds the row length by
// dividing their total size by the height.
PngPicture picture(int w, int h, int type, int depth, std::vector<uint8_t> rows)
{
    PngPicture s;
    s.width = w;
    s.height = h;
    s.color_type = type;
    s.bit_depth = depth;
    s.rows = std::move(rows);
    return s;
}

// Works on a copy and returns it, so it can wrap picture() inside the table. An empty alpha list
// writes no tRNS chunk; one shorter than the palette leaves the remaining entries opaque, as PNG
// defines it.
PngPicture with_palette(PngPicture s, std::vector<png_color> pal, std::vector<uint8_t> alpha)
{
    s.palette = std::move(pal);
    s.trns = std::move(alpha);
    return s;
}

// A value of 0 or more in trns_value[0] is what makes write_png add the transparent colour. Grey
// pictures need only a; RGB pictures use all three.
PngPicture with_key(PngPicture s, int a, int b = 0, int c = 0)
{
    s.trns_value[0] = a;
    s.trns_value[1] = b;
    s.trns_value[2] = c;
    return s;
}

// A 5 x 3 picture whose every pixel differs, to see rows and columns land
// where they belong.
PngPicture gradient()
{
    // The largest values are 200, 200 and 42, so no cast wraps and each pixel stays distinct. The
    // last one, x 4 and y 2, is 0xc8c82a.
    std::vector<uint8_t> rows;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            rows.push_back((uint8_t) (x * 50));
            rows.push_back((uint8_t) (y * 100));
            rows.push_back((uint8_t) (x * 10 + y));
        }
    return picture(5, 3, PNG_COLOR_TYPE_RGB, 8, rows);
}

// Repeats the formula of gradient() in the packed form that XGetPixel returns, row by row. The two
// functions have to be changed together.
std::vector<unsigned long> gradient_pixels()
{
    std::vector<unsigned long> v;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            v.push_back((unsigned long) (x * 50) << 16 | (unsigned long) (y * 100) << 8 | (x * 10 + y));
    return v;
}

// Blending weighs the picture by alpha / 255 and the background's high byte by the rest, and drops
// the fraction. 100 at alpha 254 over 0 is 99.6 and gives 0x63; over 255 it is 100.6 and gives
// 0x64. Packed samples start at the high bits: the 2-bit row 0x18 is 00 01 10, the palette entries
// 0, 1 and 2, and the 1-bit row 0xa0 is white, black, white. Entry 2 there has alpha 128 over
// 0x40: 128 + 31.9 gives 159, or 0x9f.
const PixelCase pixel_cases[] = {
    {"opaque RGB keeps its colour",
     picture(3, 2, PNG_COLOR_TYPE_RGB, 8,
          {0, 0, 0, 255, 255, 255, 1, 2, 3, 250, 128, 7, 17, 34, 51, 200, 100, 50}),
     {true, 0x1234, 0x5678, 0x9abc},
     {0x000000, 0xffffff, 0x010203, 0xfa8007, 0x112233, 0xc86432}},
    {"alpha 255 keeps its colour",
     picture(3, 1, PNG_COLOR_TYPE_RGBA, 8, {0, 0, 0, 255, 255, 255, 255, 255, 250, 128, 7, 255}),
     {true, 0x8000, 0x8000, 0x8000},
     {0x000000, 0xffffff, 0xfa8007}},
    {"alpha 0 gives the background's high bytes",
     picture(2, 1, PNG_COLOR_TYPE_RGBA, 8, {200, 100, 50, 0, 0, 0, 0, 0}),
     {true, 0xab12, 0x34ff, 0xcd00},
     {0xab34cd, 0xab34cd}},
    {"half alpha over black truncates up to 128",
     picture(2, 1, PNG_COLOR_TYPE_RGBA, 8, {255, 255, 255, 128, 200, 0, 255, 128}),
     {true, 0, 0, 0},
     {0x808080, 0x640080}},
    {"half alpha of black over white truncates down to 126",
     picture(1, 1, PNG_COLOR_TYPE_RGBA, 8, {0, 0, 0, 128}),
     {true, 0xffff, 0xffff, 0xffff},
     {0x7e7e7e}},
    {"barely transparent pixels truncate too",
     picture(2, 1, PNG_COLOR_TYPE_RGBA, 8, {100, 100, 100, 1, 100, 100, 100, 254}),
     {true, 0x00ff, 0x00ff, 0xffff},
     {0x0000fe, 0x636364}},
    {"a null background is black",
     picture(3, 1, PNG_COLOR_TYPE_RGBA, 8, {200, 100, 50, 0, 255, 255, 255, 128, 10, 20, 30, 255}),
     NO_BACKGROUND,
     {0x000000, 0x808080, 0x0a141e}},
    {"16-bit RGB loads as its high bytes",
     picture(2, 1, PNG_COLOR_TYPE_RGB, 16,
          {0xab, 0xcd, 0x12, 0x34, 0xff, 0xff, 0x00, 0x7f, 0x80, 0x7f, 0x01, 0x00}),
     {true, 0, 0, 0},
     {0xab12ff, 0x008001}},
    {"16-bit RGBA blends like 8-bit",
     picture(2, 1, PNG_COLOR_TYPE_RGBA, 16,
          {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x00, 0x00}),
     {true, 0, 0, 0},
     {0x808080, 0x000000}},
    {"a plain palette gives its colours",
     with_palette(picture(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1}),
                  {{10, 20, 30}, {200, 150, 100}, {255, 254, 253}}, {}),
     {true, 0, 0, 0},
     {0xfffefd, 0x0a141e, 0xc89664}},
    {"a 2-bit palette with transparency blends like RGBA",
     with_palette(picture(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x18}),
                  {{10, 20, 30}, {200, 150, 100}, {255, 255, 255}}, {255, 0, 128}),
     {true, 0x4000, 0x4000, 0x4000},
     {0x0a141e, 0x404040, 0x9f9f9f}},
    {"8-bit grey becomes RGB",
     picture(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 77, 255}),
     {true, 0x1000, 0x1000, 0x1000},
     {0x000000, 0x4d4d4d, 0xffffff}},
    {"1-bit grey is unpacked and widened",
     picture(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xa0}),
     {true, 0x1000, 0x1000, 0x1000},
     {0xffffff, 0x000000, 0xffffff}},
    {"grey with alpha blends like RGBA",
     picture(3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 255, 100, 0, 255, 128}),
     {true, 0x2000, 0x2100, 0x2200},
     {0x646464, 0x202122, 0x8f9090}},
    {"a transparent grey value gives the background",
     with_key(picture(2, 1, PNG_COLOR_TYPE_GRAY, 8, {77, 78}), 77),
     {true, 0x2000, 0x2100, 0x2200},
     {0x202122, 0x4e4e4e}},
    {"a transparent RGB value gives the background",
     with_key(picture(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 1, 2, 4}), 1, 2, 3),
     {true, 0x2000, 0x2100, 0x2200},
     {0x202122, 0x010204}},
    {"every pixel lands in its row and column", gradient(), NO_BACKGROUND, gradient_pixels()},
};

// The tests share one server, one connection and one scratch directory, made once for the suite.
// Files written by one test stay there for the next, so a test that needs a file absent has to
// remove it itself.
class PngImage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The server has to exist first, because the connection is opened on the display name it
        // reports.
        xvfb = new vt::Xvfb;
        disp = new X_display(xvfb->display().c_str());
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/vtpngXXXXXX";
        dir = mkdtemp(tmpl);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(dir);
        // Reverse order of the set-up: the connection goes before the server it was opened on.
        delete disp;
        delete xvfb;
    }
    static vt::Xvfb *xvfb;
    static X_display *disp;
    static std::string dir;
};

vt::Xvfb *PngImage::xvfb;
X_display *PngImage::disp;
std::string PngImage::dir;

// The pixel tests compare raw XGetPixel values with 0xRRGGBB numbers, which holds only for a
// visual with these masks. A failure here explains wrong pixels there without any fault in the
// blending.
TEST_F(PngImage, ServerHasTheVisualTheExpectedPixelsAssume)
{
    ASSERT_NE(disp->dpy(), nullptr);
    EXPECT_EQ(disp->depth(), 24);
    EXPECT_EQ(disp->dvi()->red_mask, 0xff0000ul);
    EXPECT_EQ(disp->dvi()->green_mask, 0xff00ul);
    EXPECT_EQ(disp->dvi()->blue_mask, 0xfful);
}

// Sends each table row through write_png and load_png_image, then checks the image's layout before
// its pixels. The index in the file name keeps the cases apart.
TEST_F(PngImage, PixelsAreBlendedOverTheBackground)
{
    for (size_t i = 0; i < sizeof pixel_cases / sizeof pixel_cases[0]; i++) {
        const PixelCase &c = pixel_cases[i];
        SCOPED_TRACE(c.name);
        std::string path = dir + "/case" + std::to_string(i) + ".png";
        ASSERT_TRUE(write_png(path, c.png));
        XftColor bg = {};
        bg.color.red = c.bg.r;
        bg.color.green = c.bg.g;
        bg.color.blue = c.bg.b;
        bg.color.alpha = 0x1234;  // neither alpha nor pixel may matter
        bg.pixel = 0x5a5a5a;

        // A successful load must print nothing, so stderr is captured around the call alone.
        testing::internal::CaptureStderr();
        XImage *im = load_png_image(path.c_str(), disp, c.bg.present ? &bg : nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(im, nullptr);
        // Takes ownership only after the null check; from here on each way out of the loop body
        // frees the image.
        std::unique_ptr<XImage, ImageFree> hold(im);

        EXPECT_EQ(im->width, c.png.width);
        EXPECT_EQ(im->height, c.png.height);
        EXPECT_EQ(im->format, ZPixmap);
        EXPECT_EQ(im->depth, disp->depth());
        EXPECT_EQ(im->xoffset, 0);
        EXPECT_EQ(im->bitmap_pad, 32);
        EXPECT_EQ(im->red_mask, disp->dvi()->red_mask);
        EXPECT_EQ(im->blue_mask, disp->dvi()->blue_mask);
        // Guards the indexing below: a table row with too few expected values would otherwise be
        // read past its end.
        ASSERT_EQ(c.expected.size(), (size_t) (c.png.width * c.png.height));
        for (int y = 0; y < c.png.height; y++)
            for (int x = 0; x < c.png.width; x++)
                EXPECT_EQ(XGetPixel(im, x, y), c.expected[y * c.png.width + x])
                    << std::hex << "at x " << x << ", y " << y;
    }
}

// The bytes of a good 16 x 16 RGB picture.
std::string good_png(const std::string &dir)
{
    // 16 * 16 * 3 = 768 bytes that step by 37 and wrap at 256, so neighbouring samples differ.
    std::vector<uint8_t> rows(16 * 16 * 3);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (uint8_t) (i * 37);
    std::string path = dir + "/good.png";
    // EXPECT and not ASSERT, because the fatal form returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(write_png(path, picture(16, 16, PNG_COLOR_TYPE_RGB, 8, rows)));
    return read_bytes(path);
}

// When exists is false no file is written and bytes is ignored. The flag longjmp chooses how
// strictly stderr is compared: the whole text, or only its end.
struct FailCase
{
    const char *name;
    bool exists;
    std::string bytes;
    const char *message;  // "%s" stands for the path
    bool longjmp;         // libpng's own message comes first
};

// Derives the damaged files from one good file, so each differs from a loadable picture in a known
// way. The first group fails at opening or at the signature, the longjmp group inside libpng.
std::vector<FailCase> fail_cases(const std::string &good)
{
    std::string sig = good.substr(0, 8);
    std::string bad_header = good;
    // Offset 16 is the first byte of the header's data: 8 bytes of signature, 4 of chunk length
    // and 4 of chunk type come before it.
    bad_header[16] ^= 0x01;  // inside IHDR: its CRC no longer matches
    std::string bad_data = good;
    // find gives the position of the chunk type, so 4 more skips the name. The 20 bytes
    // overwritten after it leave the chunk's length field as it was.
    size_t idat = good.find("IDAT");
    for (size_t i = idat + 4; i < idat + 24; i++) bad_data[i] = (char) 0xee;
    // The GIF case passes its length of 8, since the string would otherwise end at the first zero
    // byte. Cutting 30 bytes removes the 12-byte IEND chunk and 18 bytes of what precedes it.
    return {
        {"a missing file", false, "", "Can't open '%s'\n", false},
        {"an empty file", true, "", "'%s' is not a PNG file\n", false},
        {"a file of 7 bytes", true, sig.substr(0, 7), "'%s' is not a PNG file\n", false},
        {"8 bytes that are no signature", true, std::string("GIF89a\0\0", 8), "'%s' is not a PNG file\n", false},
        {"a text file", true, "this is a text file, long enough\n", "'%s' is not a PNG file\n", false},
        {"a signature and nothing else", true, sig, "png:longjmp()\n", true},
        {"a signature and garbage", true, sig + std::string(100, 'U'), "png:longjmp()\n", true},
        {"a damaged header", true, bad_header, "png:longjmp()\n", true},
        {"damaged image data", true, bad_data, "png:longjmp()\n", true},
        {"a file cut short in the image data", true, good.substr(0, good.size() - 30), "png:longjmp()\n", true},
    };
}

TEST_F(PngImage, FailuresReportReleaseAndReturnNull)
{
    XftColor bg = {};
    for (const FailCase &c : fail_cases(good_png(dir))) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/bad.png";
        // The cases share one path, so a file left by an earlier case would turn a missing file
        // into a present one.
        std::filesystem::remove(path);
        if (c.exists) write_bytes(path, c.bytes);
        char expected[512];
        // The message itself is the format. Those without "%s" simply ignore the path argument.
        snprintf(expected, sizeof expected, c.message, path.c_str());

        // Counted before the capture starts and again after it ends, so the descriptors the
        // capture itself uses don't enter the comparison.
        int fds = vt::open_fds();
        testing::internal::CaptureStderr();
        XImage *im = load_png_image(path.c_str(), disp, &bg);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vt::open_fds(), fds);
        EXPECT_EQ(im, nullptr);
        if (im) XDestroyImage(im);
        if (c.longjmp) {
            // libpng's own wording depends on the damage, so only the last line is compared
            // exactly. The size check comes first because a shorter text would make the
            // subtraction wrap and substr throw.
            ASSERT_GE(err.size(), strlen(expected));
            EXPECT_EQ(err.substr(err.size() - strlen(expected)), expected) << err;
            EXPECT_NE(err.find("libpng error"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, expected);
        }
    }
}

// The control for the failure cases: the undamaged bytes load, so those failures come from the
// damage. It also covers the descriptor count on the successful path.
TEST_F(PngImage, TheGoodFileOfTheFailureCasesLoads)
{
    std::string path = dir + "/good.png";
    write_bytes(path, good_png(dir));
    int fds = vt::open_fds();
    XImage *im = load_png_image(path.c_str(), disp, nullptr);
    EXPECT_EQ(vt::open_fds(), fds);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->width, 16);
    // Pixel 1 of row 0 takes bytes 3, 4 and 5 of the picture: 111, 148 and 185, or 0x6f94b9.
    EXPECT_EQ(XGetPixel(im, 1, 0), (unsigned long) (3 * 37 % 256) << 16 | (4 * 37 % 256) << 8 | (5 * 37 % 256));
    XDestroyImage(im);
}

}  // namespace

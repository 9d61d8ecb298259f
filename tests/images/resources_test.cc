// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// setup_resources and release_resources in this process, on a private X
// server, with data directories of the test's own.

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/pngimage.h"
#include "gui/resources.h"
#include "platform/brenix.h"
#include "tests/images/datadir_stub.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

const char *const PICTURES[] = {"parsect.png", "redvomra.png", "hmeter0.png", "hmeter1.png"};

// Reads no command line: only the user's resource file counts.
struct TestResman
{
    // Hands init an argument list that holds only the program name, so there are no options to
    // parse. The array ends with a null pointer, as a real argv does.
    TestResman()
    {
        char *argv[] = {name, nullptr};
        int argc = 1;
        resman.init(&argc, argv, name, nullptr, 0);
    }
    // A writable array because argv takes char pointers. It is also the name that resource lines
    // such as "vtimages.font.params" have to begin with.
    char name[16] = "vtimages";
    X_resman resman;
};

// Puts a backslash before each character that is special in a regex, so a path matches only
// itself: "a.b" becomes "a\.b".
std::string regex_quote(const std::string &s)
{
    std::string r;
    for (char c : s) {
        if (strchr("\\^$.|?*+()[]{}", c)) r += '\\';
        r += c;
    }
    return r;
}

// The tests share the server and the scratch directory, but each opens its own X_display and
// builds its own TestResman.
class Resources : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb;
        char tmpl[] = "/tmp/vtresXXXXXX";
        dir = mkdtemp(tmpl);
        // Starts the suite with an empty resource file, so that the settings of whoever runs the
        // tests don't decide the font.
        use_resource_file("");
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(dir);
        delete xvfb;
    }
    // The data directory is set for the whole process, so a test that changes it would otherwise
    // pass its choice on to the next.
    void TearDown() override { set_test_data_dir(VT_SHARE_DIR); }

    // The user's resource file, as X_resman::init reads it.
    static void use_resource_file(const std::string &text)
    {
        std::string path = dir + "/Xresources";
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // and closed before anyone reads it.
        std::ofstream(path) << text;
        setenv("XENVIRONMENT", path.c_str(), 1);
    }

    // A data directory with the source pictures but the missing ones, and
    // the given bytes in place of the broken ones.
    static std::string data_dir_without(const std::string &name, const std::vector<std::string> &missing,
                                        const std::vector<std::pair<std::string, std::string>> &broken = {})
    {
        // Each name can serve only once a run, since copy_file throws when the target exists.
        std::string d = dir + "/" + name;
        fs::create_directories(d);
        for (const char *p : PICTURES) fs::copy_file(std::string(VT_SHARE_DIR) + "/" + p, d + "/" + p);
        // Removal comes before the broken files are written, so a picture named in both lists ends
        // up present with the broken bytes.
        for (const std::string &m : missing) fs::remove(d + "/" + m);
        for (const auto &b : broken) std::ofstream(d + "/" + b.first, std::ios::trunc) << b.second;
        return d;
    }

    static vt::Xvfb *xvfb;
    static std::string dir;
};

vt::Xvfb *Resources::xvfb;
std::string Resources::dir;

// The sizes are compared first, which keeps the coordinates inside both images. Comparing pixel
// values and not memory leaves any row padding out of it.
bool same_pixels(XImage *a, XImage *b)
{
    if (a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (XGetPixel(a, x, y) != XGetPixel(b, x, y)) return false;
    return true;
}

TEST_F(Resources, SetupMakesTheColoursPicturesAndKnobStyles)
{
    X_display disp(xvfb->display().c_str());
    TestResman r;
    // Fills the global colours, font, images and knob styles that the rest of this test reads.
    setup_resources(&disp, &r.resman);

    struct
    {
        XftColor *c;
        float r, g, b;
    } colours[] = {
        {panel_color, 0.25f, 0.25f, 0.25f},       {meter_color, 0.1f, 0.1f, 0.1f},
        {gain_text_color, 0.9f, 0.9f, 0.2f},      {threshold_text_color, 1.0f, 0.6f, 0.2f},
        {release_text_color, 0.6f, 0.6f, 1.0f},
    };
    // The channels run from 0 to 65535, so 0.25 is about 16384. The tolerance of 1e-4 allows some
    // 6 steps of rounding.
    for (auto &c : colours) {
        ASSERT_NE(c.c, nullptr);
        EXPECT_NEAR(c.c->color.red / 65535.0, c.r, 1e-4);
        EXPECT_NEAR(c.c->color.green / 65535.0, c.g, 1e-4);
        EXPECT_NEAR(c.c->color.blue / 65535.0, c.b, 1e-4);
    }
    EXPECT_NE(value_font, nullptr);

    // Each picture is blended over the colour it is shown on: loading it
    // over that colour gives the same pixels, over the other one not.
    struct
    {
        XImage *image;
        const char *file;
        XftColor *background, *other;
        int width, height;
    } pictures[] = {
        {panel_image, "parsect.png", panel_color, meter_color, 233, 75},
        {logo_image, "redvomra.png", panel_color, meter_color, 35, 35},
        {meter_dim_image, "hmeter0.png", meter_color, panel_color, 311, 8},
        {meter_lit_image, "hmeter1.png", meter_color, panel_color, 311, 8},
    };
    for (auto &p : pictures) {
        SCOPED_TRACE(p.file);
        ASSERT_NE(p.image, nullptr);
        EXPECT_EQ(p.image->width, p.width);
        EXPECT_EQ(p.image->height, p.height);
        std::string path = std::string(VT_SHARE_DIR) + "/" + p.file;
        XImage *over = load_png_image(path.c_str(), &disp, p.background);
        // Loading over the wrong colour has to give a different image. That needs at least one
        // pixel in each picture that is not fully opaque; an entirely opaque picture would fail
        // the second comparison.
        XImage *other = load_png_image(path.c_str(), &disp, p.other);
        ASSERT_TRUE(over && other);
        EXPECT_TRUE(same_pixels(p.image, over));
        EXPECT_FALSE(same_pixels(p.image, other));
        XDestroyImage(over);
        XDestroyImage(other);
    }

    // The three knobs take their faces from the same panel picture and differ only in x, 75 pixels
    // apart.
    struct
    {
        KnobStyle *s;
        int x;
    } styles[] = {{&input_knob_style, 30}, {&threshold_knob_style, 105}, {&release_knob_style, 180}};
    for (auto &k : styles) {
        SCOPED_TRACE(k.x);
        EXPECT_EQ(k.s->background, panel_color);
        EXPECT_EQ(k.s->images[0], panel_image);
        // Only state 0 has a face picture, and no state asks for a light pointer.
        for (int i = 1; i < 4; i++) EXPECT_EQ(k.s->images[i], nullptr);
        for (int i = 0; i < 4; i++) EXPECT_EQ(k.s->light_pointer[i], 0);
        EXPECT_EQ(k.s->x, k.x);
        EXPECT_EQ(k.s->y, 17);
        EXPECT_EQ(k.s->width, 23);
        EXPECT_EQ(k.s->height, 23);
        // The pivot is the centre of the 23-pixel square, 23 / 2 = 11.5.
        EXPECT_EQ(k.s->pivot_x, 11.5);
        EXPECT_EQ(k.s->pivot_y, 11.5);
        EXPECT_EQ(k.s->pointer_length, 11.0);
    }
    // Needs the connection, so it has to run before disp goes out of scope.
    release_resources(&disp);
}

// The limits are ranges because fontconfig may offer another font, and a font's height exceeds its
// pixel size by an amount of its own: 30 pixels may give 28 to 60. Setup and release repeat on one
// connection, once for each row.
TEST_F(Resources, FontPatternComesFromTheResourceElseTheDefault)
{
    struct
    {
        const char *resources;
        int min_height, max_height;
    } cases[] = {
        {"", 8, 20},  // "luxi:bold::pixelsize=11", or what fontconfig offers for it
        {"vtimages.font.params: DejaVu Sans:bold:pixelsize=30\n", 28, 60},
        {"Vtimages.Font.Params: DejaVu Sans:pixelsize=40\n", 38, 80},
        // A family that does not exist, and a pattern Xft cannot open at
        // all, still give a font.
        {"vtimages.font.params: no-such-family-at-all:pixelsize=11\n", 1, 1000},
        {"vtimages.font.params: :weight=nonsense\n", 1, 1000},
    };
    X_display disp(xvfb->display().c_str());
    for (auto &c : cases) {
        SCOPED_TRACE(c.resources);
        use_resource_file(c.resources);
        // Built anew in each round and after the file is written, because init is what reads the
        // resources.
        TestResman r;
        // Cleared so that the check below proves this round's setup made the font, and not a
        // pointer left from the round before.
        value_font = nullptr;
        setup_resources(&disp, &r.resman);
        ASSERT_NE(value_font, nullptr);
        EXPECT_GE(value_font->height, c.min_height);
        EXPECT_LE(value_font->height, c.max_height);
        release_resources(&disp);
    }
    use_resource_file("");
}

// setup_resources ends the process; each case runs it in a forked child
// with a display connection of its own.
TEST_F(Resources, AMissingOrBrokenPictureEndsTheProcessAfterTryingAll)
{
    // Every failure has to be reported, not just the first, in the order panel, logo, dim meter,
    // lit meter. The damaged logo keeps a valid signature and so fails only inside libpng, whose
    // wording the pattern leaves open.
    struct
    {
        const char *name;
        std::vector<std::string> missing;
        std::vector<std::pair<std::string, std::string>> broken;
        const char *messages;  // regex; DIR stands for the data directory
    } cases[] = {
        {"lit-meter-missing", {"hmeter1.png"}, {}, "Can't open 'DIR/hmeter1\\.png'\n"},
        {"panel-missing-dim-meter-no-png",
         {"parsect.png"},
         {{"hmeter0.png", "no picture"}},
         "Can't open 'DIR/parsect\\.png'\n'DIR/hmeter0\\.png' is not a PNG file\n"},
        {"all-missing",
         {"parsect.png", "redvomra.png", "hmeter0.png", "hmeter1.png"},
         {},
         "Can't open 'DIR/parsect\\.png'\nCan't open 'DIR/redvomra\\.png'\n"
         "Can't open 'DIR/hmeter0\\.png'\nCan't open 'DIR/hmeter1\\.png'\n"},
        {"logo-damaged",
         {},
         {{"redvomra.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x7f')}},
         "libpng error: [^\n]*\npng:longjmp\\(\\)\n"},
    };
    std::string display = xvfb->display();
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = data_dir_without(c.name, c.missing, c.broken);
        // The anchors at both ends make any additional output fail, and the closing line has to
        // come after the messages for the single pictures.
        std::string expected = std::string("^") + c.messages + "Can't load images from 'DIR'\\.\n$";
        // Quoted before it goes into the pattern, so that the path is matched literally.
        std::string quoted = regex_quote(d);
        for (size_t at; (at = expected.find("DIR")) != std::string::npos;) expected.replace(at, 3, quoted);
        // Set in the parent; the forked child inherits it, and TearDown puts the usual directory
        // back afterwards.
        set_test_data_dir(d);
        EXPECT_EXIT(
            {
                X_display disp(display.c_str());
                TestResman r;
                setup_resources(&disp, &r.resman);
            },
            testing::ExitedWithCode(1), expected);
    }
}

}  // namespace

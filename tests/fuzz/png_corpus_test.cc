// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The PNG loader on the fuzzer's corpus (its seeds and every input that
// once broke it) and at its size limit, on a private X server.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "gui/pngimage.h"
#include "platform/brenix.h"
#include "tests/images/pngwrite.h"
#include "tests/support/support.h"

namespace {

// Width and height as the file's header gives them, or 0 x 0.
void header_size(const std::string &bytes, int &w, int &h)
{
    w = h = 0;
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return;
    auto be = [&](size_t i) {
        return (int) ((uint8_t) bytes[i] << 24 | (uint8_t) bytes[i + 1] << 16
                      | (uint8_t) bytes[i + 2] << 8 | (uint8_t) bytes[i + 3]);
    };
    w = be(16);
    h = be(20);
}

class PngCorpus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb;
        disp = new X_display(xvfb->display().c_str());
    }
    static void TearDownTestSuite()
    {
        delete disp;
        delete xvfb;
    }
    // Loads path and checks what every load must give: no file left open,
    // and an image of the header's size or none at all. Returns whether
    // there was an image; err gets what the loader wrote.
    static bool load(const std::string &path, std::string &err)
    {
        int w, h;
        header_size(read_bytes(path), w, h);
        XftColor bg = {};
        bg.color.red = 0x8000;
        int fds = vt::open_fds();
        testing::internal::CaptureStderr();
        XImage *im = load_png_image(path.c_str(), disp, &bg);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vt::open_fds(), fds);
        if (!im) return false;
        EXPECT_EQ(im->width, w);
        EXPECT_EQ(im->height, h);
        XDestroyImage(im);
        return true;
    }

    static vt::Xvfb *xvfb;
    static X_display *disp;
};

vt::Xvfb *PngCorpus::xvfb;
X_display *PngCorpus::disp;

// The seeds are made to load or to fail; inputs the fuzzer added may do
// either, but cleanly.
TEST_F(PngCorpus, EveryFileLoadsOrFailsCleanly)
{
    const std::vector<std::string> fail = {"truncated.png", "damaged_crc.png",
                                           "damaged_zlib.png", "signature_only.png",
                                           "short.png", "oversized_header.png"};
    const std::vector<std::string> good = {
        "grey1.png",  "grey4.png",  "grey8.png",     "grey16.png",    "grey8_trns.png",
        "greya8.png", "greya16.png", "rgb8.png",     "rgb16.png",     "rgb8_trns.png",
        "rgba8.png",  "rgba16.png",  "pal2.png",     "pal8_trns.png", "rgb8_adam7.png"};
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(VT_CORPUS_DIR)) {
        std::string name = entry.path().filename();
        SCOPED_TRACE(name);
        std::string err;
        bool loaded = load(entry.path(), err);
        if (std::find(good.begin(), good.end(), name) != good.end()) {
            EXPECT_TRUE(loaded) << err;
            EXPECT_EQ(err, "");
        }
        if (std::find(fail.begin(), fail.end(), name) != fail.end()) {
            EXPECT_FALSE(loaded);
        }
        files++;
    }
    EXPECT_GE(files, (int) (good.size() + fail.size()));
}

// A header may claim any size; png_read_png would set aside every row of
// it before reading one. Sides up to 4096 pixels load, longer ones are
// refused as a libpng error.
TEST_F(PngCorpus, SidesUpTo4096PixelsLoadAndLongerOnesAreRefused)
{
    struct Case
    {
        int w, h;
        bool loads;
    } cases[] = {{4096, 1, true}, {1, 4096, true}, {4097, 1, false}, {1, 4097, false}};
    std::string dir = std::filesystem::temp_directory_path() / ("vtsize" + vt::unique_tag());
    std::filesystem::create_directory(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        PngPicture s;
        s.width = c.w;
        s.height = c.h;
        s.color_type = PNG_COLOR_TYPE_RGB;
        s.bit_depth = 8;
        s.rows.assign((size_t) c.w * c.h * 3, 7);
        std::string path = dir + "/side.png";
        ASSERT_TRUE(write_png(path, s));
        std::string err;
        EXPECT_EQ(load(path, err), c.loads) << err;
        if (!c.loads) {
            EXPECT_NE(err.find("png:longjmp()\n"), std::string::npos) << err;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

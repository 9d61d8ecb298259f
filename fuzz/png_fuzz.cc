// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// libFuzzer target for load_png_image: every input is written to a file
// and loaded on a real X display (from $DISPLAY), so the loader runs with
// the visual, depth and masks that the program gets.
//
// libpng is not instrumented, and a mutated chunk almost always fails its
// checksum, which libpng stops at before it looks inside. So most inputs
// get their chunk checksums made right before they are written, and the
// mutations reach the header fields, palettes and image data behind them.

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include <X11/Xutil.h>

#include "gui/pngimage.h"
#include "platform/brenix.h"

namespace {

X_display *display = nullptr;
char path[64];
XftColor background;
std::vector<uint8_t> file;

// Walks the chunks after the signature and puts the right CRC behind each
// complete one.
void fix_checksums(std::vector<uint8_t> &png)
{
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len;
        memcpy(&len, &png[pos], 4);
        len = ntohl(len);
        if (len > png.size() - pos - 12) break;
        uint32_t crc = htonl((uint32_t) crc32(0, &png[pos + 4], len + 4));
        memcpy(&png[pos + 8 + len], &crc, 4);
        pos += 12 + (size_t) len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    display = new X_display(getenv("DISPLAY"));
    if (!display->dpy()) {
        fprintf(stderr, "png_fuzz: can't open display '%s'\n", getenv("DISPLAY"));
        exit(1);
    }
    const char *dir = getenv("TMPDIR");
    snprintf(path, sizeof(path), "%s/png_fuzz.XXXXXX", dir && *dir ? dir : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0) {
        perror("png_fuzz: mkstemp");
        exit(1);
    }
    close(fd);
    // The file outlives no fuzzing run, however it ends.
    atexit([] { unlink(path); });
    // Components whose high and low bytes differ, to see that only the
    // high byte counts.
    background.pixel = 0;
    background.color.red = 0x12ff;
    background.color.green = 0x8000;
    background.color.blue = 0xfe01;
    background.color.alpha = 0xffff;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file.assign(data, data + size);
    // One input in four keeps its checksums as they came, right or wrong.
    if (size % 4 != 3) fix_checksums(file);
    FILE *fp = fopen(path, "w");
    if (!fp) abort();
    if (size && fwrite(file.data(), size, 1, fp) != 1) abort();
    fclose(fp);
    // Odd sizes take the null background, which means black.
    XImage *image = load_png_image(path, display, (size & 1) ? nullptr : &background);
    if (image) XDestroyImage(image);
    return 0;
}

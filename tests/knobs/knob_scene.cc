// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/knobs/knob_scene.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kt {

// Builds the stage for the knob tests: a private X server, a panel window, face pictures and a
// marker colour, with helpers that inject input, record callbacks and read pixels back. Input
// helpers go through pump(), which waits for the server and dispatches what it sent, so effects
// are visible on return. Knobs made by build() point to the fixture for their callbacks and share
// its style, face and display, so they must be gone before TearDown().
const KnobArgs input_knob = {false, -10, 30, 0, 200, 5};
const KnobArgs threshold_knob = {false, -10, 0, 0, 100, 1};
// The low end is a float widened to double, slightly above 0.001; expected values in the tests
// include that difference.
const KnobArgs release_knob = {true, 0.001f, 1, 0.01, 90, 3};

const unsigned long marker_pixel = 0x00ff00;

namespace {
const int FACE_W = 48, FACE_H = 36;
const int FACE_X = 10, FACE_Y = 5;
}  // namespace

// Red and green carry the position, blue the picture: (10, 5) of picture 0 is 80, 70, 120, or
// 0x504678. Green peaks at 130 on this face, so no pixel can equal the marker.
unsigned long face_pixel(int image, int x, int y)
{
    unsigned long r = 60 + 2 * x, g = 60 + 2 * y, b = image ? 40 : 120;
    return r << 16 | g << 8 | b;
}

// A failed ASSERT returns at once and leaves the later members null, which TearDown() has to cope
// with.
void KnobTest::SetUp()
{
    xvfb.reset(new vt::Xvfb());
    disp = new X_display(xvfb->display().c_str());
    ASSERT_NE(disp->dpy(), nullptr);
    int ev, er, maj, min;
    ASSERT_TRUE(XTestQueryExtension(disp->dpy(), &ev, &er, &maj, &min));
    Visual *v = disp->dvi();
    // The face colours are written as 0xRRGGBB.
    ASSERT_EQ(disp->depth(), 24);
    ASSERT_EQ(v->red_mask, 0xff0000ul);
    ASSERT_EQ(v->green_mask, 0x00ff00ul);
    ASSERT_EQ(v->blue_mask, 0x0000fful);

    for (int i = 0; i < 2; i++) {
        // Must come from malloc, because XDestroyImage() frees the pixel buffer along with the
        // image.
        char *buf = (char *) malloc(FACE_W * FACE_H * 4);
        face[i] = XCreateImage(disp->dpy(), v, 24, ZPixmap, 0, buf, FACE_W, FACE_H, 32, 0);
        for (int y = 0; y < FACE_H; y++)
            for (int x = 0; x < FACE_W; x++) XPutPixel(face[i], x, y, face_pixel(i, x, y));
    }
    panel_color = XftColor();
    panel_color.pixel = 0x404040;

    // Copies face[0] and the address of panel_color into the style, so the pictures have to exist
    // by now.
    style = main_style();
    root = new X_rootwin(disp);
    panel = new X_window(root, 100, 100, 200, 60, 0x202020);
    panel->x_map();
    marker_gc = XCreateGC(disp->dpy(), panel->win(), 0, nullptr);
    XSetForeground(disp->dpy(), marker_gc, marker_pixel);
    RotaryCtl::init_cairo(disp);
    pump();
}

// Frees in reverse dependence: server resources first, then windows, the display connection, and
// the server last. Xlib ends the process when a connection it is using breaks.
void KnobTest::TearDown()
{
    if (!disp) return;
    if (disp->dpy()) {
        if (marker_gc) XFreeGC(disp->dpy(), marker_gc);
        RotaryCtl::fini_cairo();
        for (XImage *f : face)
            if (f) XDestroyImage(f);
        delete panel;
    }
    delete root;
    delete disp;
    xvfb.reset();
}

void KnobTest::on_callback(int code, X_window *w, XEvent *e)
{
    Call c;
    c.code = code;
    c.w = w;
    c.null_event = e == nullptr;
    // The cast holds because knobs are the only windows given this object as their callback.
    c.value = static_cast<RotaryCtl *>(w)->get_value();
    c.marked = watched ? marked(watched) : -1;
    calls.push_back(c);
}

KnobStyle KnobTest::main_style()
{
    KnobStyle s = KnobStyle();
    s.background = &panel_color;
    s.images[0] = face[0];
    s.x = FACE_X;
    s.y = FACE_Y;
    s.width = 23;
    s.height = 23;
    s.pivot_x = 11.5;
    s.pivot_y = 11.5;
    s.pointer_length = 11.0;
    return s;
}

template <class K>
Owned<K> KnobTest::build(const KnobArgs &a, KnobStyle *st)
{
    // The deleter carries the display, since destroying a knob also restarts the shared cairo
    // context.
    Owned<K> k(new K(panel, this, 7, st ? st : &style, 20, 0, a.lo, a.hi, a.initial,
                     a.step_count, a.wheel_step),
               KnobDeleter{disp});
    k->x_map();
    // Handles the events caused by mapping, so the knob has been exposed before a test starts.
    pump();
    calls.clear();
    return k;
}

Owned<Lin> KnobTest::lin(const KnobArgs &a, KnobStyle *st)
{
    return build<Lin>(a, st);
}

Owned<Log> KnobTest::log(const KnobArgs &a, KnobStyle *st)
{
    return build<Log>(a, st);
}

// Fills exactly one of the two pointers; the accessors of AnyKnob choose by whether l is set.
std::unique_ptr<KnobTest::AnyKnob> KnobTest::any(const KnobArgs &a, KnobStyle *st)
{
    std::unique_ptr<AnyKnob> k(new AnyKnob);
    if (a.log) k->g = log(a, st);
    else k->l = lin(a, st);
    return k;
}

void KnobTest::pump()
{
    // Waits until the server has processed all requests; False keeps the events that arrived in
    // the queue for dispatch.
    XSync(disp->dpy(), False);
    root->handle_event();
}

void KnobTest::move(X_window *k, int x, int y)
{
    int rx, ry;
    Window child;
    // XTest moves the pointer in root coordinates, and -1 keeps it on its current screen.
    XTranslateCoordinates(disp->dpy(), k->win(), disp->root(), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(disp->dpy(), -1, rx, ry, CurrentTime);
    pump();
}

void KnobTest::press(int button)
{
    XTestFakeButtonEvent(disp->dpy(), (unsigned) button, True, CurrentTime);
    pump();
}

void KnobTest::release(int button)
{
    XTestFakeButtonEvent(disp->dpy(), (unsigned) button, False, CurrentTime);
    pump();
}

// The key stays down in the server until shift(false), and button events in between carry
// ShiftMask.
void KnobTest::shift(bool down)
{
    KeyCode kc = XKeysymToKeycode(disp->dpy(), XK_Shift_L);
    XTestFakeKeyEvent(disp->dpy(), kc, down ? True : False, CurrentTime);
    pump();
}

void KnobTest::mark(X_window *k)
{
    // The server clips the 100 by 100 fill to the window, so a 23 by 23 knob holds 529 marker
    // pixels.
    XFillRectangle(disp->dpy(), k->win(), marker_gc, 0, 0, 100, 100);
    XSync(disp->dpy(), False);
}

// The caller must destroy the image. XGetImage() needs a window that is mapped and on the screen.
XImage *KnobTest::pixels(X_window *k)
{
    Window r;
    int x, y;
    unsigned w, h, b, d;
    XGetGeometry(disp->dpy(), k->win(), &r, &x, &y, &w, &h, &b, &d);
    return XGetImage(disp->dpy(), k->win(), 0, 0, w, h, AllPlanes, ZPixmap);
}

long KnobTest::marked(X_window *k)
{
    XImage *im = pixels(k);
    long n = 0;
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) n += XGetPixel(im, x, y) == marker_pixel;
    XDestroyImage(im);
    return n;
}

StderrCapture::StderrCapture()
{
    char path[] = "/tmp/knob-stderr-XXXXXX";
    int fd = mkstemp(path);
    _path = path;
    // Text buffered earlier is pushed out to the real stderr, not into the file.
    fflush(stderr);
    _saved = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    // Puts descriptor 2 back even if nobody read the text.
    text();
    unlink(_path.c_str());
}

// The first call ends the capture: it flushes while descriptor 2 is still the file, then restores
// it. Later calls just read the file again.
std::string StderrCapture::text()
{
    if (!_done) {
        fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        _done = true;
    }
    std::ifstream f(_path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace kt

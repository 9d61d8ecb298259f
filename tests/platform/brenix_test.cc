// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/brenix.h"
#include "tests/support/support.h"

namespace {

class Recorder : public X_window
{
public:
    using X_window::X_window;
    void on_event(XEvent *e) override { types.push_back(e->type); }
    std::vector<int> types;
};

class Sink : public A_thread
{
public:
    Sink() : A_thread("sink") {}
    void thread_body() override {}
};

class Brenix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        disp = new X_display(xvfb.display().c_str());
        ASSERT_NE(disp->dpy(), nullptr);
        root = new X_rootwin(disp);
    }
    void TearDown() override
    {
        delete root;
        delete disp;
    }
    // Drains what the server sends until nothing new comes for a while.
    void settle()
    {
        XSync(disp->dpy(), False);
        root->handle_event();
    }
    vt::Xvfb xvfb;
    X_display *disp = nullptr;
    X_rootwin *root = nullptr;
};

TEST(XDisplay, UnreachableDisplayGivesNull)
{
    X_display d(":999999");
    EXPECT_EQ(d.dpy(), nullptr);
}

TEST_F(Brenix, EventsReachTheWindowTheyBelongTo)
{
    Recorder a(root, 0, 0, 50, 50, 0);
    Recorder b(root, 100, 0, 50, 50, 0);
    a.x_add_events(ExposureMask | ButtonPressMask);
    b.x_add_events(ExposureMask);
    a.x_map();
    b.x_map();
    settle();
    EXPECT_EQ(a.types, std::vector<int>{Expose});
    EXPECT_EQ(b.types, std::vector<int>{Expose});

    XTestFakeMotionEvent(disp->dpy(), disp->dsn(), 10, 10, 0);
    XTestFakeButtonEvent(disp->dpy(), 1, True, 0);
    XTestFakeButtonEvent(disp->dpy(), 1, False, 0);
    settle();
    EXPECT_EQ(a.types, (std::vector<int>{Expose, ButtonPress}));
    EXPECT_EQ(b.types, std::vector<int>{Expose});
}

TEST_F(Brenix, TitleHintsAndClass)
{
    X_window w(root, 0, 0, 640, 75, 0);
    w.x_set_title("vomra-tarn-01");
    X_hints h;
    h.position(300, 200);
    h.minsize(640, 75);
    h.maxsize(640, 75);
    h.rname("foo");
    h.rclas("Vomra-tarn");
    w.x_apply(&h);
    XSync(disp->dpy(), False);

    Display *d = xvfb.conn();
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(d, w.win(), &name));
    EXPECT_STREQ(name, "vomra-tarn-01");
    XFree(name);
    XSizeHints sh;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(d, w.win(), &sh, &supplied));
    EXPECT_EQ(sh.flags & (PMinSize | PMaxSize | USPosition), PMinSize | PMaxSize | USPosition);
    EXPECT_EQ(sh.min_width, 640);
    EXPECT_EQ(sh.max_height, 75);
    EXPECT_EQ(sh.x, 300);
    EXPECT_EQ(sh.y, 200);
    XClassHint ch;
    ASSERT_TRUE(XGetClassHint(d, w.win(), &ch));
    EXPECT_STREQ(ch.res_name, "foo");
    EXPECT_STREQ(ch.res_class, "Vomra-tarn");
    XFree(ch.res_name);
    XFree(ch.res_class);
}

TEST_F(Brenix, ColoursAndFallbackFont)
{
    XftColor *c = disp->alloc_xftcolor(0.25f, 0.25f, 0.25f, 1.0f);
    EXPECT_EQ(c->pixel, 0x404040ul);
    EXPECT_EQ(c->color.red >> 8, 0x40);
    EXPECT_NE(disp->alloc_xftfont("no-such-family-at-all:bold:pixelsize=11"), nullptr);
}

// With align 1 the text ends at the pen's x: no ink right of it.
TEST_F(Brenix, DrawstringAlignedRightEndsAtThePen)
{
    Display *d = disp->dpy();
    Pixmap pm = XCreatePixmap(d, disp->root(), 100, 20, (unsigned) disp->depth());
    GC gc = XCreateGC(d, pm, 0, nullptr);
    X_draw D(d, pm, gc, disp->xft());
    D.setcolor(disp->alloc_xftcolor(0, 0, 0, 1));
    D.fillrect(0, 0, 100, 20);
    D.setcolor(disp->alloc_xftcolor(1, 1, 1, 1));
    D.setfont(disp->alloc_xftfont("sans:pixelsize=11"));
    D.move(70, 16);
    D.drawstring("-10.0 dB", 1);
    XImage *im = XGetImage(d, pm, 0, 0, 100, 20, AllPlanes, ZPixmap);
    int leftmost = 100, rightmost = -1;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 100; x++)
            if (XGetPixel(im, x, y) & 0x808080) {
                if (x < leftmost) leftmost = x;
                if (x > rightmost) rightmost = x;
            }
    XDestroyImage(im);
    XFreeGC(d, gc);
    XFreePixmap(d, pm);
    EXPECT_GE(rightmost, 60);
    EXPECT_LT(rightmost, 70);
    EXPECT_LT(leftmost, 40);
}

// The watcher reports once per request, and only when X input waits.
TEST_F(Brenix, HandlerReportsPendingInputOncePerArm)
{
    Recorder w(root, 0, 0, 50, 50, 0);
    w.x_add_events(ExposureMask);
    settle();
    Sink sink;
    X_handler *h = new X_handler(disp, &sink, 16);
    h->put_event(1, 1);
    sink.set_time(nullptr);
    sink.inc_time(200000);
    EXPECT_EQ(sink.get_event_timed(), -1) << "nothing pending, nothing reported";

    w.x_map();
    XFlush(disp->dpy());
    sink.set_time(nullptr);
    sink.inc_time(5000000);
    EXPECT_EQ(sink.get_event_timed(), 16);
    root->handle_event();
    EXPECT_EQ(w.types, std::vector<int>{Expose});

    // Not armed again: more input gives no report.
    w.x_unmap();
    w.x_map();
    XFlush(disp->dpy());
    sink.set_time(nullptr);
    sink.inc_time(200000);
    EXPECT_EQ(sink.get_event_timed(), -1);
    h->put_event(1, 1);
    sink.set_time(nullptr);
    sink.inc_time(5000000);
    EXPECT_EQ(sink.get_event_timed(), 16);
    delete h;  // joins its thread while it waits for the next request
}

// Voluntary context switches of this process's thread named name, or -1.
long wakeups_of(const char *name)
{
    DIR *d = opendir("/proc/self/task");
    long n = -1;
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string t = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(t + "/comm");
        std::string c;
        if (!std::getline(comm, c) || c != name) continue;
        std::ifstream status(t + "/status");
        std::string l;
        while (std::getline(status, l))
            if (l.rfind("voluntary_ctxt_switches:", 0) == 0) n = atol(l.c_str() + 24);
    }
    if (d) closedir(d);
    return n;
}

// Poll cannot see events that another thread's request pulled off the
// socket into Xlib's queue, so after each request the watcher looks at the
// queue, flushing what is still unsent; while no request is made and no
// input comes it does not wake at all.
TEST_F(Brenix, HandlerLooksAfterRequestsAndSleepsOtherwise)
{
    Recorder w(root, 0, 0, 50, 50, 0);
    w.x_add_events(ExposureMask);
    settle();
    Sink sink;
    X_handler *h = new X_handler(disp, &sink, 16);
    h->put_event(1, 1);
    ASSERT_TRUE(vt::wait_for([] { return wakeups_of("X_handler") >= 0; }));
    // Let it settle into its sleep, then watch it sleep.
    sink.set_time(nullptr);
    sink.inc_time(300000);
    EXPECT_EQ(sink.get_event_timed(), -1);
    long before = wakeups_of("X_handler");
    sink.set_time(nullptr);
    sink.inc_time(500000);
    EXPECT_EQ(sink.get_event_timed(), -1);
    EXPECT_EQ(wakeups_of("X_handler"), before) << "the watcher woke with nothing to do";

    // A request left in Xlib's buffer: only a look after it sends it and
    // brings the Expose.
    w.x_map();
    sink.set_time(nullptr);
    sink.inc_time(5000000);
    EXPECT_EQ(sink.get_event_timed(), 16);
    root->handle_event();
    EXPECT_EQ(w.types, std::vector<int>{Expose});
    delete h;
}

}  // namespace

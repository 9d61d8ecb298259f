// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The X window layer: resources, the display, windows, hints, a text pen
// and the watcher of the X connection. Only this layer knows how Xlib, Xrm
// and Xft are driven; widgets use its classes and plain Xlib drawing.

#ifndef VOMRA_PLATFORM_BRENIX_H
#define VOMRA_PLATFORM_BRENIX_H

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>

#include <stddef.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/quillo.h"

// Settings from the command line and the user's X resources, layered as
// Xlib layers them, the upper over the lower:
//   what put() sets (a session manager's saved state);
//   the command line, -xrm included;
//   $XENVIRONMENT, else ~/.Xdefaults-<hostname>;
//   the X server's resources (RESOURCE_MANAGER, what xrdb loads) once
//   use_server() has seen them, else ~/.Xdefaults.
class X_resman
{
public:
    X_resman();
    ~X_resman();

    // Reads the command line against opts into resources under name; the
    // option "-name" replaces the resource name. Reads the resource files
    // and connects to no X server.
    void init(int *argc, char **argv, char *name, XrmOptionDescRec *opts, int nopts);
    // The resources of the server dpy is connected to, where it has any,
    // take the place of ~/.Xdefaults; the layers above stay above. False
    // when the server has none and nothing changed.
    bool use_server(Display *dpy);

    // res is a resource specifier such as ".channels", looked up under the
    // resource name and class.
    const char *get(const char *res, const char *def) const;
    int getb(const char *res, int def) const;
    // A resource under a name and class of its own, not the program's:
    // "Xft.dpi" and "Xft.Dpi".
    const char *lookup(const char *name, const char *clas, const char *def) const;
    // Sets res over every other source (command line, resource files,
    // the server's resources).
    void put(const char *res, const char *value);
    // Overwrites x, y, w, h with what an X geometry string gives; negative
    // offsets count from the right or bottom of an xmax by ymax screen.
    void geometry(const char *res, int xmax, int ymax, int border,
                  int &x, int &y, int &w, int &h) const;

    // True the first time it is asked about res holding text: settings
    // read again once the server's resources are in say what is wrong
    // with a value once.
    bool first_report(const char *res, const char *text) const;

    const char *rname() const { return _rname; }
    const char *rclas() const { return _rclas; }

private:
    X_resman(const X_resman &) = delete;
    X_resman &operator=(const X_resman &) = delete;

    // _database becomes bottom (taken over) with copies of the upper
    // layers merged over it.
    void stack_layers(XrmDatabase bottom);

    XrmDatabase _host;       // $XENVIRONMENT or ~/.Xdefaults-<hostname>
    XrmDatabase _cmdline;
    XrmDatabase _put;
    XrmDatabase _database;   // every layer, merged
    mutable std::vector<std::pair<std::string, std::string>> _reported;  // res and text
    char _rname[64];
    char _xrmname[64];
    char _rclas[64];
};

// An open X display and what drawing on it needs.
class X_display
{
public:
    explicit X_display(const char *name);
    // A connection of a guest in another program's process (a plugin
    // host's): it leaves the process-wide Xlib settings (threads, the
    // handler of a lost connection) to the host.
    struct Guest {};
    X_display(const char *name, Guest);
    ~X_display();

    Display *dpy() const { return _dpy; }
    int dsn() const { return _dsn; }
    Visual *dvi() const { return _dvi; }
    int depth() const { return _depth; }
    Colormap dcm() const { return _dcm; }
    Window root() const { return _root; }
    GC dgc() const { return _dgc; }
    XftDraw *xft() const { return _xft; }
    int xsize() const;
    int ysize() const;

    // Colour components from 0 to 1. The result lives as long as the
    // process; its pixel field is usable as an X pixel value.
    XftColor *alloc_xftcolor(float r, float g, float b, float a);
    // For a guest, whose colours go when it does; null is left alone.
    void free_xftcolor(XftColor *c);
    // A fontconfig pattern; falls back to fontconfig's default face when
    // nothing matches, so the result is usable whenever any font exists.
    XftFont *alloc_xftfont(const char *name);
    // The same font scale times as large: the size that name gives at 96
    // dots per inch, times scale. Scale 1 is alloc_xftfont(name) itself.
    XftFont *alloc_xftfont(const char *name, double scale);
    // A resource of the server's own (RESOURCE_MANAGER) into buf; false
    // when the server has none or not that one.
    bool server_resource(const char *name, const char *clas, char *buf, size_t size) const;
    // For a guest: frees the font at once, and with it what the display
    // keeps of it. Only before the display closes.
    void free_xftfont(XftFont *f);

private:
    struct Opened {};
    X_display(Display *d, Opened);
    X_display(const X_display &) = delete;
    X_display &operator=(const X_display &) = delete;

    Display *_dpy;
    int _dsn;
    Visual *_dvi;
    int _depth;
    Colormap _dcm;
    Window _root;
    GC _dgc;
    XftDraw *_xft;
};

class X_hints;

// A window. X events for it reach on_event through X_rootwin::handle_event.
class X_window
{
public:
    X_window(X_window *parent, int xpos, int ypos, int xsize, int ysize,
             unsigned long bgpixel, unsigned long bdpixel = 0, int bdwidth = 0);
    virtual ~X_window();

    virtual void on_event(XEvent *) {}

    X_display *disp() const { return _disp; }
    Display *dpy() const { return _disp->dpy(); }
    Window win() const { return _wind; }
    X_window *parent() const { return _parent; }

    void x_map() { XMapWindow(dpy(), _wind); }
    void x_unmap() { XUnmapWindow(dpy(), _wind); }
    void x_set_title(const char *title);
    void x_add_events(unsigned long mask);
    void x_apply(X_hints *hints);

    // The window that owns an X window id, or null.
    static X_window *find(Display *dpy, Window w);

protected:
    // The root window of a display: wraps it, creates nothing.
    explicit X_window(X_display *disp);
    // Another client's window: wraps it, creates nothing.
    X_window(X_display *disp, Window w);

private:
    X_window(const X_window &) = delete;
    X_window &operator=(const X_window &) = delete;

    X_display *_disp;
    X_window *_parent;
    Window _wind;
    unsigned long _events;
    bool _owned;
};

// A window of another client, such as a plugin host's, to build windows
// in: wraps it, creates and destroys nothing.
class X_foreignwin : public X_window
{
public:
    X_foreignwin(X_display *disp, Window w) : X_window(disp, w) {}
};

class X_rootwin : public X_window
{
public:
    explicit X_rootwin(X_display *disp);
    virtual ~X_rootwin();

    // Dispatches every pending X event to the window it belongs to.
    void handle_event();
};

// Size, position and class hints for the window manager.
class X_hints
{
public:
    X_hints();

    void position(int x, int y);
    void minsize(int w, int h);
    void maxsize(int w, int h);
    void rname(const char *s) { _rname = s; }
    void rclas(const char *s) { _rclas = s; }

    XSizeHints sh;
    const char *_rname;
    const char *_rclas;
};

// A pen on a drawable: colour, font and position.
class X_draw
{
public:
    X_draw(Display *dpy, Drawable drw, GC gc, XftDraw *xft);

    // Also sets the GC foreground to the colour's pixel.
    void setcolor(XftColor *c);
    void setfont(XftFont *f) { _font = f; }
    void move(int x, int y) { _x = x; _y = y; }
    void fillrect(int x, int y, int w, int h);
    // align -1: text starts at the pen; 0: centred; 1: text ends at the pen.
    void drawstring(const char *text, int align);
    int textwidth(const char *text) const;

private:
    Display *_dpy;
    Drawable _drw;
    GC _gc;
    XftDraw *_xft;
    XftColor *_color;
    XftFont *_font;
    int _x;
    int _y;
};

// Receiver of widget callbacks.
class X_callback
{
public:
    virtual ~X_callback() {}
    virtual void on_callback(int code, X_window *w, XEvent *e) = 0;
};

// Watches the X connection from a thread of its own. Put event 1 into it to
// ask for a report; it then puts event ev into dest once X input is waiting,
// on the socket or in Xlib's queue. One watcher per display.
//
// Requests made by other threads can pull events off the socket into
// Xlib's queue when they are flushed or answered, where poll does not see
// them; after requests and flushes the watcher looks at the queue every
// tenth of a second. While none are made it sleeps until input comes.
// Events that calls without a request pull in (XPending, XNextEvent, an
// XFlush with nothing to send) are their caller's to dispatch.
class X_handler : public A_thread
{
public:
    X_handler(X_display *disp, Edest *dest, int ev);
    virtual ~X_handler();

    using ITC_ctrl::put_event;
    virtual int put_event(unsigned e, unsigned incr = 1) override;
    virtual void thread_body() override;

    // Called after every request on the display, by whichever thread.
    void on_request();

private:
    bool queue_empty(Display *d);
    int wait_for_input(Display *d, int ms);

    X_display *_disp;
    Edest *_dest;
    int _ev;
    int _wake[2];
    std::atomic<bool> _touched;
    std::atomic<bool> _parked;
    std::atomic<bool> _stopping;
};

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "platform/brenix.h"

#include <initializer_list>
#include <string>

#include "platform/outside.h"

// For the flush hook of extensions (XESetBeforeFlush). After the C++
// headers: it defines min and max as macros.
#include <X11/Xlibint.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

// ---- X_resman ---------------------------------------------------------

X_resman::X_resman()
    : _host(nullptr), _cmdline(nullptr), _put(nullptr), _database(nullptr)
{
    _rname[0] = 0;
    _xrmname[0] = 0;
    _rclas[0] = 0;
}

X_resman::~X_resman()
{
    for (XrmDatabase db : {_host, _cmdline, _put, _database})
        if (db) XrmDestroyDatabase(db);
}

static void copy_name(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// Takes "-name VALUE" out of the argument vector; the last one wins.
static const char *take_name_option(int *argc, char **argv)
{
    const char *name = nullptr;
    int j = 1;
    for (int i = 1; i < *argc; i++) {
        if (!strcmp(argv[i], "-name") && i + 1 < *argc) {
            name = argv[++i];
            continue;
        }
        argv[j++] = argv[i];
    }
    *argc = j;
    argv[j] = nullptr;
    return name;
}

// Far more than any resource file a person keeps; a file beyond it is no
// resource file.
static const size_t MAX_RESOURCE_FILE = 16 << 20;
// Includes within includes: enough for any real set, and a file that
// includes itself ends soon.
static const int MAX_INCLUDE_DEPTH = 8;

static XrmDatabase read_resource_file(const char *path, int depth);

// The file that a line '#include "name"' names, relative to the folder of
// the including file as Xrm takes it; false for any other line.
static bool include_of(const std::string &line, const char *base, std::string &file)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || line[i] != '"') return false;
    size_t end = line.find('"', i + 1);
    if (end == std::string::npos) return false;
    file = line.substr(i + 1, end - i - 1);
    const char *slash = strrchr(base, '/');
    if (!file.empty() && file[0] != '/' && slash)
        file = std::string(base, (size_t) (slash - base + 1)) + file;
    return true;
}

// Whether the line after this one goes on with its value: the line holds
// a value (it goes on one, or has a colon and is no comment or directive)
// that ends in an odd number of backslashes, as Xrm reads it.
static bool continues(const std::string &line, bool in_value)
{
    size_t n = line.size() - (!line.empty() && line.back() == '\n');
    size_t first = line.find_first_not_of(" \t");
    bool value = in_value || (first < n && line[first] != '!' && line[first] != '#'
                              && line.find(':') < n);
    size_t slashes = 0;
    while (slashes < n && line[n - 1 - slashes] == '\\') slashes++;
    return value && slashes % 2 == 1;
}

// Xrm's own file reader would follow the includes of the text with a
// reader of its own, which waits for ever on a FIFO: they are read here,
// through the same reader as the file, each at its place in the order.
// Xrm is handed no directive at all.
static XrmDatabase parse_resources(const std::string &text, const char *base, int depth)
{
    XrmDatabase db = nullptr;
    std::string chunk, file;
    size_t at = 0;
    bool in_value = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        const bool continued = in_value;
        in_value = continues(line, in_value);
        if (continued) {
            chunk += line;
            continue;
        }
        if (include_of(line, base, file)) {
            XrmCombineDatabase(XrmGetStringDatabase(chunk.c_str()), &db, True);
            chunk.clear();
            if (depth < MAX_INCLUDE_DEPTH)
                XrmCombineDatabase(read_resource_file(file.c_str(), depth + 1), &db, True);
            continue;
        }
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') line[first] = '!';
        chunk += line;
    }
    XrmCombineDatabase(XrmGetStringDatabase(chunk.c_str()), &db, True);
    return db;
}

// The resources of the file at path, or null. The program reads the file
// itself, and only a regular one: what stands there but is no resource
// file (a FIFO, a device, a folder, a file far too large) is one line, and
// the program goes on without it. A file it cannot open is none, as for
// Xrm: most have no ~/.Xdefaults, and a HOME it may not enter (another
// user's, under sudo) is no news either.
static XrmDatabase read_resource_file(const char *path, int depth)
{
    std::string text;
    int err = read_regular_file(path, MAX_RESOURCE_FILE, text);
    if (err != 0 && err != NOT_REGULAR && err != EISDIR && err != EFBIG) return nullptr;
    if (err) {
        fprintf(stderr, "Can't read the resource file \"%s\" (%s): going on without it.\n",
                printable(path, SHOWN_PATH_MAX).c_str(), read_error_text(err));
        return nullptr;
    }
    return parse_resources(text, path, depth);
}

// Every resource file is read here, and only here.
static XrmDatabase read_resource_file(const char *path)
{
    return read_resource_file(path, 0);
}

// Resources as text, from the X server: the files it includes are read as
// Xrm would read them, relative to the current folder.
static XrmDatabase read_resource_text(const char *text)
{
    return parse_resources(text, "", 0);
}

// ~/NAME, or null without a home.
static XrmDatabase home_resources(const char *name)
{
    const char *home = getenv("HOME");
    if (!home || !*home) return nullptr;
    char path[1024];
    snprintf(path, sizeof(path), "%s/%s", home, name);
    return read_resource_file(path);
}

// The resources of this machine: $XENVIRONMENT names a file for them,
// else ~/.Xdefaults-<hostname> holds them.
static XrmDatabase host_resources()
{
    const char *env = getenv("XENVIRONMENT");
    if (env && *env) return read_resource_file(env);
    char host[256];
    if (gethostname(host, sizeof(host) - 1) != 0) return nullptr;
    host[sizeof(host) - 1] = 0;
    char name[300];
    snprintf(name, sizeof(name), ".Xdefaults-%s", host);
    return home_resources(name);
}

static Bool copy_entry(XrmDatabase *, XrmBindingList bindings, XrmQuarkList quarks,
                       XrmRepresentation *type, XrmValue *value, XPointer to)
{
    XrmQPutResource((XrmDatabase *) to, bindings, quarks, *type, value);
    return False;
}

// Merging takes the merged database over, so each layer is merged as a
// copy and stays whole for the next stacking.
static XrmDatabase copy_database(XrmDatabase db)
{
    XrmDatabase copy = nullptr;
    XrmQuark all = NULLQUARK;
    XrmEnumerateDatabase(db, &all, &all, XrmEnumAllLevels, copy_entry, (XPointer) &copy);
    return copy;
}

void X_resman::stack_layers(XrmDatabase bottom)
{
    XrmDatabase db = bottom;
    for (XrmDatabase layer : {_host, _cmdline, _put})
        if (layer) XrmMergeDatabases(copy_database(layer), &db);
    if (_database) XrmDestroyDatabase(_database);
    _database = db;
}

void X_resman::init(int *argc, char **argv, char *name, XrmOptionDescRec *opts, int nopts)
{
    // Before any other Xlib call, the resource databases included.
    XInitThreads();
    XrmInitialize();
    const char *given = take_name_option(argc, argv);
    copy_name(_rname, sizeof(_rname), given && *given ? given : name);
    copy_name(_rclas, sizeof(_rclas), name);
    _rclas[0] = (char) toupper((unsigned char) _rclas[0]);
    // A resource name component holds no dots or wildcards; the name
    // itself (the JACK client name, the class hint) stays as given.
    copy_name(_xrmname, sizeof(_xrmname), _rname);
    for (char *p = _xrmname; *p; p++) {
        if (*p == '.' || *p == '*' || *p == '?' || isspace((unsigned char) *p)) *p = '_';
    }

    XrmParseCommand(&_cmdline, opts, nopts, _xrmname, argc, argv);
    _host = host_resources();
    stack_layers(home_resources(".Xdefaults"));
}

bool X_resman::use_server(Display *dpy)
{
    const char *server = dpy ? XResourceManagerString(dpy) : nullptr;
    if (!server) return false;
    stack_layers(read_resource_text(server));
    return true;
}

bool X_resman::first_report(const char *res, const char *text) const
{
    for (const auto &r : _reported)
        if (r.first == res && r.second == text) return false;
    _reported.emplace_back(res, text);
    return true;
}

// ".font.params" under "vomra-tarn" becomes the name "vomra-tarn.font.params"
// and the class "Vomra-tarn.Font.Params".
static void full_names(const char *rname, const char *rclas, const char *res,
                       char *name, char *clas, size_t size)
{
    snprintf(name, size, "%s%s", rname, res);
    snprintf(clas, size, "%s%s", rclas, res);
    size_t n = strlen(rclas);
    for (char *p = clas + n; *p; p++) {
        if (p[-1] == '.') *p = (char) toupper((unsigned char) *p);
    }
}

const char *X_resman::get(const char *res, const char *def) const
{
    char name[512], clas[512];
    full_names(_xrmname, _rclas, res, name, clas, sizeof(name));
    return lookup(name, clas, def);
}

const char *X_resman::lookup(const char *name, const char *clas, const char *def) const
{
    if (!_database) return def;
    char *type = nullptr;
    XrmValue value;
    if (XrmGetResource(_database, name, clas, &type, &value) && value.addr) {
        return (const char *) value.addr;
    }
    return def;
}

// Into the merged database too: a name this full is over every entry of
// the lower layers already.
void X_resman::put(const char *res, const char *value)
{
    char name[512], clas[512];
    full_names(_xrmname, _rclas, res, name, clas, sizeof(name));
    XrmPutStringResource(&_put, name, value);
    XrmPutStringResource(&_database, name, value);
}

int X_resman::getb(const char *res, int def) const
{
    const char *s = get(res, nullptr);
    if (!s) return def;
    return !strcasecmp(s, "true") || !strcasecmp(s, "yes") || !strcasecmp(s, "on")
           || !strcmp(s, "1");
}

void X_resman::geometry(const char *res, int xmax, int ymax, int border,
                        int &x, int &y, int &w, int &h) const
{
    const char *s = get(res, nullptr);
    if (!s) return;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0;
    int flags = XParseGeometry(s, &gx, &gy, &gw, &gh);
    if (flags & WidthValue) w = (int) gw;
    if (flags & HeightValue) h = (int) gh;
    if (flags & XValue) x = (flags & XNegative) ? xmax - w - 2 * border + gx : gx;
    if (flags & YValue) y = (flags & YNegative) ? ymax - h - 2 * border + gy : gy;
}

// ---- X_display --------------------------------------------------------

// Xlib ends the process when the connection breaks, with a message that
// can read "(Success)". Say it plainly instead. _exit, since this can run
// on the watcher's thread while the main thread is still busy.
static int connection_lost(Display *)
{
    static const char msg[] = "Lost the connection to the X server.\n";
    if (write(2, msg, sizeof(msg) - 1) < 0) {
        // Nothing more can be said.
    }
    _exit(1);
}

// The connection watcher looks at the display from a thread of its own.
static Display *open_display(const char *name)
{
    XInitThreads();
    XSetIOErrorHandler(connection_lost);
    return XOpenDisplay(name);
}

X_display::X_display(const char *name) : X_display(open_display(name), Opened()) {}

X_display::X_display(const char *name, Guest) : X_display(XOpenDisplay(name), Opened()) {}

X_display::X_display(Display *d, Opened)
    : _dpy(d), _dsn(0), _dvi(nullptr), _depth(0), _dcm(0), _root(0), _dgc(nullptr),
      _xft(nullptr)
{
    if (!_dpy) return;
    _dsn = DefaultScreen(_dpy);
    _dvi = DefaultVisual(_dpy, _dsn);
    _depth = DefaultDepth(_dpy, _dsn);
    _dcm = DefaultColormap(_dpy, _dsn);
    _root = RootWindow(_dpy, _dsn);
    _dgc = DefaultGC(_dpy, _dsn);
    _xft = XftDrawCreate(_dpy, _root, _dvi, _dcm);
}

X_display::~X_display()
{
    if (!_dpy) return;
    if (_xft) XftDrawDestroy(_xft);
    XCloseDisplay(_dpy);
}

int X_display::xsize() const
{
    return _dpy ? DisplayWidth(_dpy, _dsn) : 0;
}

int X_display::ysize() const
{
    return _dpy ? DisplayHeight(_dpy, _dsn) : 0;
}

static unsigned short component(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 0xffff;
    return (unsigned short) (v * 65535.0f + 0.5f);
}

XftColor *X_display::alloc_xftcolor(float r, float g, float b, float a)
{
    XRenderColor rc;
    rc.red = component(r);
    rc.green = component(g);
    rc.blue = component(b);
    rc.alpha = component(a);
    XftColor *c = new XftColor();
    XftColorAllocValue(_dpy, _dvi, _dcm, &rc, c);
    return c;
}

void X_display::free_xftcolor(XftColor *c)
{
    if (!c) return;
    XftColorFree(_dpy, _dvi, _dcm, c);
    delete c;
}

XftFont *X_display::alloc_xftfont(const char *name)
{
    XftFont *f = XftFontOpenName(_dpy, _dsn, name);
    if (!f) f = XftFontOpenName(_dpy, _dsn, "");
    return f;
}

XftFont *X_display::alloc_xftfont(const char *name, double scale)
{
    if (scale == 1.0) return alloc_xftfont(name);
    FcPattern *pattern = FcNameParse((const FcChar8 *) name);
    if (!pattern) return alloc_xftfont(name);
    // A size in points becomes pixels at the dpi: at 96 here, since the
    // scale stands for the screen's density.
    FcPatternDel(pattern, FC_DPI);
    FcPatternAddDouble(pattern, FC_DPI, 96.0);
    FcResult result;
    FcPattern *found = XftFontMatch(_dpy, _dsn, pattern, &result);
    double pixels = 0;
    if (!found || FcPatternGetDouble(found, FC_PIXEL_SIZE, 0, &pixels) != FcResultMatch)
        pixels = 0;
    if (found) FcPatternDestroy(found);
    XftFont *f = nullptr;
    if (pixels > 0) {
        FcPatternDel(pattern, FC_PIXEL_SIZE);
        FcPatternDel(pattern, FC_SIZE);
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels * scale);
        found = XftFontMatch(_dpy, _dsn, pattern, &result);
        // The font takes the matched pattern over.
        if (found) f = XftFontOpenPattern(_dpy, found);
        if (found && !f) FcPatternDestroy(found);
    }
    FcPatternDestroy(pattern);
    return f ? f : alloc_xftfont(name);
}

bool X_display::server_resource(const char *name, const char *clas, char *buf,
                                size_t size) const
{
    const char *server = _dpy ? XResourceManagerString(_dpy) : nullptr;
    if (!server) return false;
    XrmDatabase db = read_resource_text(server);
    char *type = nullptr;
    XrmValue value;
    bool found = db && XrmGetResource(db, name, clas, &type, &value) && value.addr;
    if (found) snprintf(buf, size, "%s", (const char *) value.addr);
    if (db) XrmDestroyDatabase(db);
    return found;
}

// Xft keeps a closed font for reuse and frees it only when the display
// closes, after the render extension has let go of its record of the
// display, which freeing the font then makes anew: a later connection at
// the same address would inherit that stale record and send garbage. So a
// guest's font goes while the display is whole, and none is kept.
void X_display::free_xftfont(XftFont *f)
{
    if (!f) return;
    FcPattern *keep_none = FcPatternBuild(nullptr, XFT_MAX_UNREF_FONTS, FcTypeInteger, 0, nullptr);
    if (keep_none) XftDefaultSet(_dpy, keep_none);
    XftFontClose(_dpy, f);
}

// ---- X_window ---------------------------------------------------------

static XContext window_context()
{
    static XContext ctx = XUniqueContext();
    return ctx;
}

X_window::X_window(X_window *parent, int xpos, int ypos, int xsize, int ysize,
                   unsigned long bgpixel, unsigned long bdpixel, int bdwidth)
    : _disp(parent->_disp), _parent(parent), _events(0), _owned(true)
{
    _wind = XCreateSimpleWindow(dpy(), parent->_wind, xpos, ypos, xsize, ysize,
                                bdwidth, bdpixel, bgpixel);
    XSaveContext(dpy(), _wind, window_context(), (XPointer) this);
}

X_window::X_window(X_display *disp)
    : _disp(disp), _parent(nullptr), _wind(disp->root()), _events(0), _owned(false)
{
}

X_window::X_window(X_display *disp, Window w)
    : _disp(disp), _parent(nullptr), _wind(w), _events(0), _owned(false)
{
}

X_window::~X_window()
{
    if (!_owned) return;
    XDeleteContext(dpy(), _wind, window_context());
    XDestroyWindow(dpy(), _wind);
}

X_window *X_window::find(Display *dpy, Window w)
{
    XPointer p = nullptr;
    if (XFindContext(dpy, w, window_context(), &p)) return nullptr;
    return (X_window *) p;
}

void X_window::x_set_title(const char *title)
{
    XStoreName(dpy(), _wind, title);
    Atom utf8 = XInternAtom(dpy(), "UTF8_STRING", False);
    Atom netname = XInternAtom(dpy(), "_NET_WM_NAME", False);
    XChangeProperty(dpy(), _wind, netname, utf8, 8, PropModeReplace,
                    (const unsigned char *) title, (int) strlen(title));
}

void X_window::x_add_events(unsigned long mask)
{
    _events |= mask;
    XSelectInput(dpy(), _wind, (long) _events);
}

void X_window::x_apply(X_hints *hints)
{
    XSetWMNormalHints(dpy(), _wind, &hints->sh);
    if (hints->_rname || hints->_rclas) {
        XClassHint ch;
        ch.res_name = const_cast<char *>(hints->_rname ? hints->_rname : "");
        ch.res_class = const_cast<char *>(hints->_rclas ? hints->_rclas : "");
        XSetClassHint(dpy(), _wind, &ch);
    }
}

// ---- X_rootwin --------------------------------------------------------

X_rootwin::X_rootwin(X_display *disp) : X_window(disp) {}

X_rootwin::~X_rootwin() {}

void X_rootwin::handle_event()
{
    Display *d = dpy();
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        X_window *w = find(d, e.xany.window);
        if (w) w->on_event(&e);
    }
}

// ---- X_hints ----------------------------------------------------------

X_hints::X_hints() : _rname(nullptr), _rclas(nullptr)
{
    memset(&sh, 0, sizeof(sh));
}

void X_hints::position(int x, int y)
{
    sh.flags |= PPosition | USPosition;
    sh.x = x;
    sh.y = y;
}

void X_hints::minsize(int w, int h)
{
    sh.flags |= PMinSize;
    sh.min_width = w;
    sh.min_height = h;
}

void X_hints::maxsize(int w, int h)
{
    sh.flags |= PMaxSize;
    sh.max_width = w;
    sh.max_height = h;
}

// ---- X_draw -----------------------------------------------------------

X_draw::X_draw(Display *dpy, Drawable drw, GC gc, XftDraw *xft)
    : _dpy(dpy), _drw(drw), _gc(gc), _xft(xft), _color(nullptr), _font(nullptr),
      _x(0), _y(0)
{
}

void X_draw::setcolor(XftColor *c)
{
    _color = c;
    if (c) XSetForeground(_dpy, _gc, c->pixel);
}

void X_draw::fillrect(int x, int y, int w, int h)
{
    XFillRectangle(_dpy, _drw, _gc, x, y, (unsigned) w, (unsigned) h);
}

int X_draw::textwidth(const char *text) const
{
    if (!_font) return 0;
    XGlyphInfo gi;
    XftTextExtentsUtf8(_dpy, _font, (const FcChar8 *) text, (int) strlen(text), &gi);
    return gi.xOff;
}

void X_draw::drawstring(const char *text, int align)
{
    if (!_xft || !_font || !_color) return;
    int x = _x - (align + 1) * textwidth(text) / 2;
    XftDrawChange(_xft, _drw);
    XftDrawStringUtf8(_xft, _color, _font, x, _y, (const FcChar8 *) text, (int) strlen(text));
}

// ---- X_handler --------------------------------------------------------

// Event 1 from the caller asks for the next report; the controller keeps
// it as a counted event of its own, beside the stop request.
enum { ARM_EVENT = 17, STOP_EVENT = 18 };

// Xlib calls its after-function with nothing but the display.
namespace {
const int MAX_WATCHED = 8;
std::atomic<Display *> watched_display[MAX_WATCHED];
std::atomic<X_handler *> watcher[MAX_WATCHED];

int after_request(Display *d)
{
    for (int i = 0; i < MAX_WATCHED; i++) {
        if (watched_display[i].load() == d) {
            if (X_handler *h = watcher[i].load()) h->on_request();
            break;
        }
    }
    return 0;
}

// A flush can read too: writing, Xlib takes in whatever input is waiting.
void before_flush(Display *d, XExtCodes *, const char *, long)
{
    after_request(d);
}

// Most requests end with the after-function; XSync does not, but it
// flushes. A flush hook cannot be taken off again, so it stays and finds
// no watcher once this one has gone.
void watch(Display *d, X_handler *h)
{
    for (int i = 0; i < MAX_WATCHED; i++) {
        Display *none = nullptr;
        if (watched_display[i].compare_exchange_strong(none, d)) {
            watcher[i].store(h);
            XSetAfterFunction(d, after_request);
            if (XExtCodes *codes = XAddExtension(d)) {
                XESetBeforeFlush(d, codes->extension, before_flush);
            }
            return;
        }
    }
}

void unwatch(Display *d)
{
    for (int i = 0; i < MAX_WATCHED; i++) {
        if (watched_display[i].load() == d) {
            XSetAfterFunction(d, nullptr);
            watcher[i].store(nullptr);
            watched_display[i].store(nullptr);
            return;
        }
    }
}
}  // namespace

X_handler::X_handler(X_display *disp, Edest *dest, int ev)
    : A_thread("X_handler"), _disp(disp), _dest(dest), _ev(ev), _touched(false),
      _parked(false), _stopping(false)
{
    if (pipe(_wake)) _wake[0] = _wake[1] = -1;
    if (_wake[0] >= 0) {
        fcntl(_wake[0], F_SETFL, O_NONBLOCK);
        fcntl(_wake[1], F_SETFL, O_NONBLOCK);
    }
    watch(_disp->dpy(), this);
    // Its stack is locked with the rest of the process: a small one will do.
    thr_start(0, 0, 256 * 1024);
}

X_handler::~X_handler()
{
    unwatch(_disp->dpy());
    _stopping.store(true);
    ITC_ctrl::put_event(STOP_EVENT, 1);
    if (_wake[1] >= 0 && write(_wake[1], "x", 1) < 0) {
        // The stop event alone ends a thread that is not polling.
    }
    thr_join();
    if (_wake[0] >= 0) close(_wake[0]);
    if (_wake[1] >= 0) close(_wake[1]);
}

int X_handler::put_event(unsigned e, unsigned incr)
{
    if (e == 1) return ITC_ctrl::put_event(ARM_EVENT, incr);
    return ITC_ctrl::put_event(e, incr);
}

// Only the first request after the watcher went to sleep wakes it; later
// ones cost two atomic operations.
void X_handler::on_request()
{
    if (!_touched.exchange(true) && _parked.load() && _wake[1] >= 0
        && write(_wake[1], "t", 1) < 0) {
        // The pipe is full: the watcher is being woken already.
    }
}

// Flushes first: requests still in Xlib's buffer then cannot pull events
// in later without a request of their own after this look.
bool X_handler::queue_empty(Display *d)
{
    _touched.store(false);
    return XEventsQueued(d, QueuedAfterFlush) == 0;
}

void X_handler::thread_body()
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "X_handler");
#endif
    const unsigned mask = (1u << ARM_EVENT) | (1u << STOP_EVENT);
    Display *d = _disp->dpy();
    for (;;) {
        if (get_event(mask) == STOP_EVENT) return;
        while (queue_empty(d)) {
            // Sleep until input comes, or until a tenth of a second after
            // the next request, which may pull events into the queue.
            // Without a wake-up pipe, a tenth of a second at a time.
            _parked.store(true);
            int r = wait_for_input(d, _touched.load() || _wake[0] < 0 ? 100 : -1);
            _parked.store(false);
            if (r == 2) r = wait_for_input(d, 100);
            if (r < 0) return;
            if (r == 1) break;
        }
        _dest->put_event((unsigned) _ev, 1u);
    }
}

// 1 when X input is waiting, 0 after ms without, 2 when woken by a request,
// -1 when asked to stop.
int X_handler::wait_for_input(Display *d, int ms)
{
    pollfd p[2];
    p[0].fd = ConnectionNumber(d);
    p[0].events = POLLIN;
    p[1].fd = _wake[0];
    p[1].events = POLLIN;
    int n;
    do {
        n = poll(p, 2, ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || _stopping.load()) return -1;
    // A broken connection wakes the poll too; the main loop then meets the
    // error in Xlib.
    if (p[0].revents) return 1;
    if (p[1].revents) {
        char buf[16];
        while (read(_wake[0], buf, sizeof buf) > 0) {
        }
        return 2;
    }
    return n > 0 ? 1 : 0;
}

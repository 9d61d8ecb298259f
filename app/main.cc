// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// vomra-tarn: a look-ahead peak limiter for JACK.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "app/session.h"
#include "app/stopsignal.h"
#include "audio/jclient.h"
#include "gui/knobsettings.h"
#include "gui/mainwin.h"
#include "gui/resources.h"
#include "gui/scale.h"
#include "platform/brenix.h"

static const char *const PROGNAME = "vomra-tarn";
static const char *const VERSION = "0.3.3";
static const int MAX_CHANNELS = 16;

static XrmOptionDescRec options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
    {(char *) "-k", (char *) ".channels", XrmoptionSepArg, nullptr},
    {(char *) "-g", (char *) ".geometry", XrmoptionSepArg, nullptr},
    {(char *) "-s", (char *) ".server", XrmoptionSepArg, nullptr},
    // Any resource, as X programs take it: -xrm 'vomra-tarn.threshold: -1'.
    {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
};
static const int N_OPTIONS = sizeof(options) / sizeof(options[0]);

// The main window, which the teardown leaves in place: its X windows go
// with the display.
static Mainwin *mainwin = nullptr;

static void help()
{
    fprintf(stderr, "\n%s-%s\n\n", PROGNAME, VERSION);
    fprintf(stderr, "Options:\n");
    fprintf(stderr, "  -h              Display this text\n");
    fprintf(stderr, "  -k <channels>   Number of channels (1)\n");
    fprintf(stderr, "  -name <name>    Jack client name\n");
    fprintf(stderr, "  -s <server>     Jack server name\n");
    fprintf(stderr, "  -g <geometry>   Window position\n");
    exit(1);
}

// As atoi reads it ("2x" is 2, "abc" 0), but a number beyond an int is no
// count at all, rather than what is left of it: 0.
static int channel_count(const char *text)
{
    errno = 0;
    long n = strtol(text, nullptr, 10);
    return errno == ERANGE || n < INT_MIN || n > INT_MAX ? 0 : (int) n;
}

// SIGINT and SIGTERM come as EVT_QUIT; the flag is looked at too, in case
// the thread that sends it could not be started.
static void main_loop(X_rootwin *rootwin, X_handler *xhandler, Session *session,
                      const StopSignal &stop)
{
    while (!stop.requested()) {
        switch (mainwin->run_step()) {
        case EVT_TIMEOUT:
            rootwin->handle_event();
            if (session) session->step(*mainwin);
            break;
        case EVT_DISPLAY:
            rootwin->handle_event();
            xhandler->put_event(1, 1);
            break;
        case EVT_SESSION:
            if (session) session->serve(*mainwin);
            break;
        case EVT_QUIT:
            return;
        default:
            break;
        }
    }
}

int main(int ac, char *av[])
{
    // Before anything that can wait: from here on SIGINT or SIGTERM ends
    // the program in order, whatever it is doing.
    StopSignal stop;
    const char *exe = av[0];
    X_resman xresman;
    xresman.init(&ac, av, (char *) PROGNAME, options, N_OPTIONS);
    if (xresman.getb(".help", 0)) help();
    // Under a session manager its saved state stands over the resources,
    // the channel count among them.
    const char *nsm_url = getenv("NSM_URL");
    Session *session = nsm_url ? Session::join(nsm_url, exe, xresman, stop.fd()) : nullptr;
    if (stop.requested()) {
        delete session;
        return 0;
    }

    int nchan = channel_count(xresman.get(".channels", "1"));
    if (nchan < 1 || nchan > MAX_CHANNELS) {
        fprintf(stderr, "Number of channels must be 1..%d.\n", MAX_CHANNELS);
        return 1;
    }
    // The JACK client processes with these from its first sample on. Read
    // here first, so that a typo shows even when there is no display.
    JclientSettings start = read_start_settings(xresman);

    X_display *display = new X_display(xresman.get(".display", nullptr));
    if (display->dpy() == nullptr) {
        fprintf(stderr, "Can't open display.\n");
        delete display;
        return 1;
    }
    // What xrdb loaded counts from here on; the help, the channel count and
    // the display were read before there was a server to ask.
    if (xresman.use_server(display->dpy())) start = read_start_settings(xresman);
    const char *server = xresman.get(".server", nullptr);
    if (!Jclient::takes_server_name(server)) {
        fprintf(stderr, "JACK server name must be at most %d bytes.\n",
                (int) Jclient::MAX_SERVER_NAME);
        delete display;
        return 1;
    }

    // A negative offset counts from the far edge of the window as large as
    // the scale makes it; offsets are pixels of the screen at every scale.
    const double scale = window_scale(xresman);
    const WindowLayout layout = window_layout(scale);
    int x = 100, y = 100, w = layout.width + 2, h = layout.height + 22;
    xresman.geometry(".geometry", display->xsize(), display->ysize(), 1, x, y, w, h);

    setup_resources(display, &xresman, scale);
    Jclient *jclient = new Jclient(session ? session->client_name() : xresman.rname(), server,
                                   nchan, start);
    // Opening the client may have taken a while. No window yet: the same
    // teardown as below, without the windows.
    if (stop.requested()) {
        release_resources(display);
        delete jclient;
        delete display;
        delete session;
        return 0;
    }
    X_rootwin *rootwin = new X_rootwin(display);
    mainwin = new Mainwin(rootwin, &xresman, x, y, jclient);
    stop.deliver(mainwin, EVT_QUIT);
    if (session) session->opened(*mainwin, {nchan, start.true_peak, start.auto_release});
    rootwin->handle_event();
    X_handler *xhandler = new X_handler(display, mainwin, EVT_DISPLAY);
    xhandler->put_event(1, 1);
    XFlush(display->dpy());
    ITC_ctrl::connect(jclient, EVT_QUIT, mainwin, EVT_QUIT);

    if (mlockall(MCL_CURRENT | MCL_FUTURE)) fprintf(stderr, "Warning: memory lock failed.\n");

    main_loop(rootwin, xhandler, session, stop);

    release_resources(display);
    delete jclient;
    delete xhandler;
    delete rootwin;
    delete display;
    delete session;
    return 0;
}

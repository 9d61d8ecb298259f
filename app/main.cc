// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// vomra-tarn: a look-ahead peak limiter for JACK.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "app/mainloop.h"
#include "app/osclistener.h"
#include "app/oscremote.h"
#include "app/programwindow.h"
#include "app/remoteaddress.h"
#include "app/session.h"
#include "app/stopsignal.h"
#include "audio/jclient.h"
#include "gui/controls.h"
#include "gui/knobsettings.h"
#include "platform/brenix.h"

static const char *const PROGNAME = "vomra-tarn";
static const char *const VERSION = "0.3.3";
// Has to agree with Jclient::MAX_CHANNELS: a larger value here would let counts through that
// Jclient then cuts down without a word.
static const int MAX_CHANNELS = 16;

static XrmOptionDescRec options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
    {(char *) "-k", (char *) ".channels", XrmoptionSepArg, nullptr},
    {(char *) "-g", (char *) ".geometry", XrmoptionSepArg, nullptr},
    {(char *) "-s", (char *) ".server", XrmoptionSepArg, nullptr},
    {(char *) "-nogui", (char *) ".gui", XrmoptionNoArg, (char *) "off"},
    // Any resource, as X programs take it: -xrm 'vomra-tarn.threshold: -1'.
    {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
};
static const int N_OPTIONS = sizeof(options) / sizeof(options[0]);

// The main loop's controller, which the stop's thread may put its event
// into until the process ends: it stays.
static Mainloop *mainloop = nullptr;

static void help()
{
    fprintf(stderr, "\n%s-%s\n\n", PROGNAME, VERSION);
    fprintf(stderr, "Options:\n");
    fprintf(stderr, "  -h              Display this text\n");
    fprintf(stderr, "  -k <channels>   Number of channels (1)\n");
    fprintf(stderr, "  -name <name>    Jack client name\n");
    fprintf(stderr, "  -s <server>     Jack server name\n");
    fprintf(stderr, "  -g <geometry>   Window position\n");
    fprintf(stderr, "  -nogui          Run without a window\n");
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

// What the main loop drives; each may be absent.
struct Parts
{
    ProgramWindow *window;
    OscListener *listener;
    OscRemote *remote;
    Session *session;
};

// One meter take a tick, for the window and the remote alike. SIGINT and
// SIGTERM come as EVT_QUIT; the flag is looked at too, in case the thread
// that sends it could not be started.
static void main_loop(Controls &controls, const Parts &p, const StopSignal &stop)
{
    while (!stop.requested()) {
        switch (mainloop->run_step()) {
        case EVT_TIMEOUT: {
            float peak, gmax, gmin;
            controls.link()->take_meter(peak, gmax, gmin);
            if (p.window) p.window->on_tick(peak, gmax, gmin);
            if (p.remote) p.remote->tick(Mainloop::now_ms(), peak, gmax, gmin);
            if (p.session) p.session->step(controls);
            break;
        }
        case EVT_DISPLAY:
            if (p.window) p.window->on_display();
            break;
        case EVT_REMOTE:
            if (p.remote) p.listener->on_input(Mainloop::now_ms(), *p.remote);
            break;
        case EVT_SESSION:
            if (p.session) p.session->serve(controls);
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
    // Without a window there is no X connection at all. Under a session
    // manager the session's state says whether the window is shown.
    const bool gui = read_gui_setting(xresman);
    // Under a session manager its saved state stands over the resources,
    // the channel count among them.
    const char *nsm_url = getenv("NSM_URL");
    Session *session = nsm_url ? Session::join(nsm_url, exe, xresman, gui, stop.fd()) : nullptr;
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

    ProgramWindow *window = nullptr;
    if (gui && !(window = ProgramWindow::open(xresman))) return 1;
    // What xrdb loaded counts from here on; the help, the window, the
    // channel count and the display were read before there was a server to
    // ask.
    if (window && window->server_resources()) start = read_start_settings(xresman);
    const char *server = xresman.get(".server", nullptr);
    if (!Jclient::takes_server_name(server)) {
        fprintf(stderr, "JACK server name must be at most %d bytes.\n",
                (int) Jclient::MAX_SERVER_NAME);
        delete window;
        return 1;
    }
    OscAddress osc_at;
    const bool osc = read_osc_address(xresman, osc_at);

    Jclient *jclient = new Jclient(session ? session->client_name() : xresman.rname(), server,
                                   nchan, start);
    // Opening the client may have taken a while. No window yet: the same
    // teardown as below, without the windows.
    if (stop.requested()) {
        if (window) window->release_pictures();
        delete jclient;
        delete window;
        delete session;
        return 0;
    }
    Controls controls(jclient_link(jclient));
    mainloop = new Mainloop();
    stop.deliver(mainloop, EVT_QUIT);
    // Listening before the window shows: who sees the window can be heard.
    OscListener *listener = osc ? OscListener::open(osc_at, mainloop, EVT_REMOTE) : nullptr;
    OscRemote *remote =
        listener ? new OscRemote(controls, *listener, jclient->limiter()->delay_len) : nullptr;
    if (window) {
        const bool shown = !session || read_gui_setting(xresman);
        window->build(xresman, controls, *mainloop, shown, session != nullptr);
    }
    if (session)
        session->opened(controls, {nchan, start.true_peak, start.auto_release}, window, mainloop);
    ITC_ctrl::connect(jclient, EVT_QUIT, mainloop, EVT_QUIT);

    if (mlockall(MCL_CURRENT | MCL_FUTURE)) fprintf(stderr, "Warning: memory lock failed.\n");

    main_loop(controls, {window, listener, remote, session}, stop);

    if (window) window->release_pictures();
    delete jclient;
    delete window;
    delete remote;
    delete listener;
    delete session;
    return 0;
}

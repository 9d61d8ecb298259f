// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/programwindow.h"

#include <stdio.h>

#include "gui/resources.h"
#include "gui/scale.h"

ProgramWindow *ProgramWindow::open(X_resman &resman)
{
    X_display *display = new X_display(resman.get(".display", nullptr));
    if (display->dpy() == nullptr) {
        fprintf(stderr, "Can't open display.\n");
        delete display;
        return nullptr;
    }
    ProgramWindow *w = new ProgramWindow(display);
    w->from_server = resman.use_server(display->dpy());
    // A negative offset counts from the far edge of the window as large as
    // the scale makes it; offsets are pixels of the screen at every scale.
    // Only the position is taken; the window keeps the size of its scale.
    const double scale = window_scale(resman);
    const WindowLayout layout = window_layout(scale);
    int width = layout.width + 2, height = layout.height + 22;
    resman.geometry(".geometry", display->xsize(), display->ysize(), 1, w->x, w->y, width,
                    height);
    setup_resources(display, &resman, scale);
    return w;
}

ProgramWindow::~ProgramWindow()
{
    delete xhandler;
    delete mainwin;
    delete rootwin;
    delete display;
}

void ProgramWindow::build(X_resman &resman, Controls &controls, Mainloop &l, bool shown,
                          bool hides)
{
    loop = &l;
    close_hides = hides;
    rootwin = new X_rootwin(display);
    mainwin = new Mainwin(rootwin, &program_resources, &controls, x, y, resman.rname(),
                          resman.rclas(), shown);
    mainwin->set_close_handler(this);
    rootwin->handle_event();
    xhandler = new X_handler(display, loop, EVT_DISPLAY);
    xhandler->put_event(1, 1);
    XFlush(display->dpy());
}

void ProgramWindow::on_display()
{
    // Dispatching comes before asking again.
    rootwin->handle_event();
    xhandler->put_event(1, 1);
}

// Hidden, the tick sends the server nothing at all.
void ProgramWindow::on_tick(float peak, float gmax, float gmin)
{
    if (!mainwin->shown()) return;
    mainwin->update_meter(gmax, gmin, peak);
    XFlush(display->dpy());
    rootwin->handle_event();
}

void ProgramWindow::release_pictures()
{
    release_resources(display);
}

void ProgramWindow::show(bool on)
{
    mainwin->show(on);
    XFlush(display->dpy());
}

void ProgramWindow::on_close_request()
{
    if (!close_hides) {
        loop->put_event(EVT_QUIT, 1u);
        return;
    }
    // The session manager hears of it with the next step of the session.
    show(false);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's window with its X connection: the display and its
// resources, the root window, the main window on the control values and
// the watcher that reports X input to the main loop. Shown or hidden: a
// hidden window is off the screen and gets no drawing.

#ifndef VOMRA_APP_PROGRAMWINDOW_H
#define VOMRA_APP_PROGRAMWINDOW_H

#include "app/mainloop.h"
#include "app/session.h"
#include "gui/controls.h"
#include "gui/mainwin.h"
#include "platform/brenix.h"

class ProgramWindow : public SessionGui, public Mainwin::CloseHandler
{
public:
    // Opens the display the resources name, takes the X server's
    // resources into them and sets up the display resources at the
    // window's scale; null after "Can't open display." when it cannot be
    // opened. The pictures failing end the process, as they always have.
    static ProgramWindow *open(X_resman &resman);
    // Whether the X server had resources of its own, which may have changed
    // settings read before.
    bool server_resources() const { return from_server; }
    // The X connection watcher, the main window, the root window, the
    // display; the control values must still be there.
    ~ProgramWindow();

    // The window on controls, shown or not; a close from the window
    // manager hides it when close_hides (under a session manager), and
    // otherwise stops loop.
    void build(X_resman &resman, Controls &controls, Mainloop &loop, bool shown,
               bool close_hides);
    // EVT_DISPLAY: the X input, then the watcher asked again.
    void on_display();
    // A tick's meter take, drawn while shown.
    void on_tick(float peak, float gmax, float gmin);
    // The pictures go before the JACK client does.
    void release_pictures();

    virtual bool shown() const override { return mainwin->shown(); }
    virtual void show(bool on) override;
    virtual void on_close_request() override;

private:
    explicit ProgramWindow(X_display *display) : display(display) {}
    ProgramWindow(const ProgramWindow &) = delete;
    ProgramWindow &operator=(const ProgramWindow &) = delete;

    X_display *display;
    int x = 100, y = 100;
    X_rootwin *rootwin = nullptr;
    Mainwin *mainwin = nullptr;
    X_handler *xhandler = nullptr;
    Mainloop *loop = nullptr;
    bool close_hides = false;
    bool from_server = false;
};

#endif

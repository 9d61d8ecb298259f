// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program under a session manager: its state loaded before the JACK
// client opens, saved on request, the dirty state kept up to date, and
// the window shown and hidden as the session asks.

#ifndef VOMRA_APP_SESSION_H
#define VOMRA_APP_SESSION_H

#include "app/nsmclient.h"
#include "app/sessionstate.h"
#include "gui/controls.h"
#include "platform/brenix.h"
#include "platform/quillo.h"

// What stays as it started for the whole run.
struct RunSettings
{
    int channels;
    bool true_peak;
    bool auto_release;
};

// The program's window as a session shows and hides it.
class SessionGui
{
public:
    virtual ~SessionGui() {}
    virtual bool shown() const = 0;
    virtual void show(bool on) = 0;
};

class Session
{
public:
    // Joins the session manager at url and puts the saved state over the
    // resources; null when the program runs without one, or when stop_fd
    // becomes readable while it waits for the manager. With optional_gui
    // the program offers to show and hide its window, which starts hidden
    // unless the state says it was shown (".gui").
    static Session *join(const char *url, const char *exe, X_resman &resman, bool optional_gui,
                         int stop_fd = -1);
    ~Session();

    const char *client_name() const { return _nsm->client_id().c_str(); }
    // The JACK client and the controls are there, with the state, and the
    // window (null without one): the session may go on, and knob moves
    // from here on make it dirty. What the server sends from here on comes
    // to loop as EVT_SESSION.
    void opened(const Controls &controls, const RunSettings &run, SessionGui *gui, Edest *loop);
    // Main thread, on EVT_SESSION: answers what the server has asked, and
    // shows or hides the window.
    void serve(const Controls &controls);
    // Main thread, between events: reports knob moves, and the window
    // hidden by its close button.
    void step(const Controls &controls);

private:
    Session(NsmClient *nsm, const X_resman &resman) : _nsm(nsm), _resman(resman) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    SessionState state_of(const Controls &controls) const;
    void report_gui();

    NsmClient *_nsm;
    Fd_handler *_watcher = nullptr;
    const X_resman &_resman;
    RunSettings _run = {};
    SessionGui *_gui = nullptr;
    bool _gui_reported = false;
    SessionState _saved = {};  // what was opened or saved last
    bool _dirty = false;
};

#endif

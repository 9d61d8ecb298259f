// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program under a session manager: its state loaded before the JACK
// client opens, saved on request, and the dirty state kept up to date.

#ifndef VOMRA_APP_SESSION_H
#define VOMRA_APP_SESSION_H

#include "app/nsmclient.h"
#include "app/sessionstate.h"
#include "gui/mainwin.h"
#include "platform/brenix.h"

// What stays as it started for the whole run.
struct RunSettings
{
    int channels;
    bool true_peak;
    bool auto_release;
};

class Session
{
public:
    // Joins the session manager at url and puts the saved state over the
    // resources; null when the program runs without one, or when stop_fd
    // becomes readable while it waits for the manager.
    static Session *join(const char *url, const char *exe, X_resman &resman, int stop_fd = -1);
    ~Session();

    const char *client_name() const { return _nsm->client_id().c_str(); }
    // The JACK client and the main window are there, with the state: the
    // session may go on, and knob moves from here on make it dirty. What
    // the server sends from here on comes to the main window as
    // EVT_SESSION.
    void opened(Mainwin &mainwin, const RunSettings &run);
    // Main thread, on EVT_SESSION: answers what the server has asked.
    void serve(const Mainwin &mainwin);
    // Main thread, between events: reports knob moves.
    void step(const Mainwin &mainwin);

private:
    Session(NsmClient *nsm, const X_resman &resman) : _nsm(nsm), _resman(resman) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    NsmClient *_nsm;
    Fd_handler *_watcher = nullptr;
    const X_resman &_resman;
    RunSettings _run = {};
    SessionState _saved = {};  // what was opened or saved last
    bool _dirty = false;
};

#endif

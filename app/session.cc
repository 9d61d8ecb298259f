// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/session.h"

#include <stdio.h>

#include "audio/events.h"

namespace {

// nsmd waits about as long for the announces of a session it opens.
const int ANSWER_WAIT_MS = 5000;

// Showing or hiding the window changes no setting of the session.
bool settings_differ(const SessionState &a, SessionState b)
{
    b.gui = a.gui;
    return a != b;
}

}  // namespace

Session *Session::join(const char *url, const char *exe, X_resman &resman, bool optional_gui,
                       int stop_fd)
{
    NsmClient *nsm =
        NsmClient::join(url, resman.rname(), exe, ANSWER_WAIT_MS, optional_gui, stop_fd);
    if (!nsm) return nullptr;
    // Hidden unless the state says otherwise: a client new to a session
    // starts without a window on the screen.
    if (optional_gui) resman.put(GUI_RESOURCE, "off");
    load_session_state(nsm->path().c_str(), resman);
    return new Session(nsm, resman);
}

Session::~Session()
{
    delete _watcher;
    delete _nsm;
}

SessionState Session::state_of(const Controls &controls) const
{
    SessionState s;
    for (int k = 0; k < N_KNOBS; k++) s.knob[k] = controls.value(k);
    s.channels = _run.channels;
    s.true_peak = _run.true_peak;
    s.auto_release = _run.auto_release;
    s.gui = _gui && _gui->shown();
    return s;
}

void Session::opened(const Controls &controls, const RunSettings &run, SessionGui *gui,
                     Edest *loop)
{
    _run = run;
    _gui = gui;
    _saved = state_of(controls);
    _nsm->reply_open("Open");
    if (_gui) {
        _gui_reported = _gui->shown();
        _nsm->report_gui(_gui_reported);
    }
    _watcher = new Fd_handler(_nsm->fd(), loop, EVT_SESSION);
    _watcher->put_event(1, 1);
}

// Whatever changed the window (the server, or its close button), the
// server hears of it.
void Session::report_gui()
{
    if (!_gui || _gui->shown() == _gui_reported) return;
    _gui_reported = _gui->shown();
    _nsm->report_gui(_gui_reported);
}

// Saves that came together are written once, and each has its answer.
void Session::serve(const Controls &controls)
{
    const int saves = _nsm->take_saves();
    _watcher->put_event(1, 1);
    const int asked = _nsm->take_gui_request();
    if (_gui && asked >= 0) _gui->show(asked == 1);
    report_gui();
    if (saves == 0) return;
    const SessionState now = state_of(controls);
    char error[512];
    bool ok = save_session_state(_nsm->path().c_str(), _resman.rname(), now, error, sizeof(error));
    if (ok) {
        _saved = now;
        _dirty = false;
    } else {
        fprintf(stderr, "%s.\n", error);
    }
    for (int i = 0; i < saves; i++) _nsm->reply_save(ok, ok ? "Saved" : error);
    if (ok) _nsm->set_dirty(false);
}

void Session::step(const Controls &controls)
{
    report_gui();
    if (!_dirty && settings_differ(state_of(controls), _saved)) {
        _dirty = true;
        _nsm->set_dirty(true);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/session.h"

#include <stdio.h>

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

Session *Session::join(const char *url, const char *exe, X_resman &resman, bool optional_gui)
{
    NsmClient *nsm = NsmClient::join(url, resman.rname(), exe, ANSWER_WAIT_MS, optional_gui);
    if (!nsm) return nullptr;
    // Hidden unless the state says otherwise: a client new to a session
    // starts without a window on the screen.
    if (optional_gui) resman.put(GUI_RESOURCE, "off");
    load_session_state(nsm->path().c_str(), resman);
    return new Session(nsm, resman);
}

Session::~Session()
{
    delete _nsm;
}

SessionState Session::state_of(const Controls &controls) const
{
    SessionState s;
    for (int k = 0; k < N_KNOBS; k++) s.knob[k] = controls.value(k);
    s.channels = _run.channels;
    s.true_peak = _run.true_peak;
    s.gui = _gui && _gui->shown();
    return s;
}

void Session::opened(const Controls &controls, const RunSettings &run, SessionGui *gui)
{
    _run = run;
    _gui = gui;
    _saved = state_of(controls);
    _nsm->reply_open("Open");
    if (_gui) {
        _gui_reported = _gui->shown();
        _nsm->report_gui(_gui_reported);
    }
}

// Whatever changed the window (the server, or its close button), the
// server hears of it.
void Session::follow_gui()
{
    if (!_gui) return;
    int asked = _nsm->take_gui_request();
    if (asked >= 0) _gui->show(asked == 1);
    if (_gui->shown() != _gui_reported) {
        _gui_reported = _gui->shown();
        _nsm->report_gui(_gui_reported);
    }
}

void Session::step(const Controls &controls)
{
    const bool save = _nsm->poll_save();
    follow_gui();
    const SessionState now = state_of(controls);
    if (save) {
        char error[512];
        if (save_session_state(_nsm->path().c_str(), _resman.rname(), now, error,
                               sizeof(error))) {
            _saved = now;
            _nsm->reply_save(true, "Saved");
            _dirty = false;
            _nsm->set_dirty(false);
        } else {
            fprintf(stderr, "%s.\n", error);
            _nsm->reply_save(false, error);
        }
        return;
    }
    if (!_dirty && settings_differ(now, _saved)) {
        _dirty = true;
        _nsm->set_dirty(true);
    }
}

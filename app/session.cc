// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/session.h"

#include <stdio.h>

namespace {

// nsmd waits about as long for the announces of a session it opens.
const int ANSWER_WAIT_MS = 5000;

SessionState state_of(const Mainwin &mainwin, const RunSettings &run)
{
    SessionState s;
    for (int k = 0; k < N_KNOBS; k++) s.knob[k] = mainwin.knob(k)->get_value();
    s.channels = run.channels;
    s.true_peak = run.true_peak;
    s.auto_release = run.auto_release;
    return s;
}

}  // namespace

Session *Session::join(const char *url, const char *exe, X_resman &resman, int stop_fd)
{
    NsmClient *nsm = NsmClient::join(url, resman.rname(), exe, ANSWER_WAIT_MS, stop_fd);
    if (!nsm) return nullptr;
    load_session_state(nsm->path().c_str(), resman);
    return new Session(nsm, resman);
}

Session::~Session()
{
    delete _watcher;
    delete _nsm;
}

void Session::opened(Mainwin &mainwin, const RunSettings &run)
{
    _run = run;
    _saved = state_of(mainwin, run);
    _nsm->reply_open("Open");
    _watcher = new Fd_handler(_nsm->fd(), &mainwin, EVT_SESSION);
    _watcher->put_event(1, 1);
}

// Saves that came together are written once, and each has its answer.
void Session::serve(const Mainwin &mainwin)
{
    const int saves = _nsm->take_saves();
    _watcher->put_event(1, 1);
    if (saves == 0) return;
    const SessionState now = state_of(mainwin, _run);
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

void Session::step(const Mainwin &mainwin)
{
    const SessionState now = state_of(mainwin, _run);
    if (!_dirty && now != _saved) {
        _dirty = true;
        _nsm->set_dirty(true);
    }
}

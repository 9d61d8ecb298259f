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
    delete _nsm;
}

void Session::opened(const Mainwin &mainwin, const RunSettings &run)
{
    _run = run;
    _saved = state_of(mainwin, run);
    _nsm->reply_open("Open");
}

void Session::step(const Mainwin &mainwin)
{
    const SessionState now = state_of(mainwin, _run);
    if (_nsm->poll_save()) {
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
    if (!_dirty && now != _saved) {
        _dirty = true;
        _nsm->set_dirty(true);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Event numbers of the main loop's controller (the main window's, where it
// runs its own loop), shared by the audio client, the main window and the
// main loop.

#ifndef VOMRA_AUDIO_EVENTS_H
#define VOMRA_AUDIO_EVENTS_H

enum {
    EVT_TIMEOUT = -1,  // get_event_timed: the time-out instant has passed
    EVT_DISPLAY = 16,  // X events are pending
    EVT_SESSION = 17,  // the session manager has sent something
    EVT_REMOTE = 18,   // OSC input for the remote is waiting
    EVT_QUIT = 31      // stop the program
};

#endif

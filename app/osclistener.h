// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The OSC remote's socket: bound to the one address it listens on, its
// input reported to the main loop by a watcher thread and read on the
// main thread, each message of a datagram handed to the remote if its
// sender is heard, and the remote's answers sent from the same socket.

#ifndef VOMRA_APP_OSCLISTENER_H
#define VOMRA_APP_OSCLISTENER_H

#include "app/oscremote.h"
#include "app/oscsocket.h"
#include "platform/quillo.h"

class OscListener : public OscOut
{
public:
    // Listens at at, reporting input to loop as event ev; null after one
    // line on stderr when it cannot.
    static OscListener *open(const OscAddress &at, Edest *loop, int ev);
    ~OscListener();

    // The event came: what has arrived goes to remote, then the watcher is
    // asked again.
    void on_input(double now_ms, OscRemote &remote);
    virtual void send(const OscAddress &to, const char *path, lo_message m) override;

private:
    OscListener(OscSocket *socket, const OscAddress &at, Edest *loop, int ev);
    OscListener(const OscListener &) = delete;
    OscListener &operator=(const OscListener &) = delete;

    OscSocket *socket;
    OscAddress at;  // as asked for; the socket's own has the port it got
    Fd_handler *watcher;
};

#endif

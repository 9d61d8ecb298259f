// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/osclistener.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "app/remoteaddress.h"

namespace {

// A flood of datagrams cannot hold the main loop: it looks at its other
// events after this many, and then comes back for the rest.
const int MAX_DATAGRAMS_AT_ONCE = 64;

}  // namespace

OscListener *OscListener::open(const OscAddress &at, Edest *loop, int ev)
{
    OscSocket *socket = OscSocket::open(at);
    if (!socket) {
        fprintf(stderr, "Can't listen for OSC at %s (%s): running without the remote.\n",
                at.text().c_str(), strerror(errno));
        return nullptr;
    }
    return new OscListener(socket, at, loop, ev);
}

OscListener::OscListener(OscSocket *s, const OscAddress &a, Edest *loop, int ev)
    : socket(s), at(a), watcher(new Fd_handler(s->fd(), loop, ev))
{
    // Asks for the first report; on_input asks for each later one, so without this the chain would
    // never start.
    watcher->put_event(1, 1);
}

OscListener::~OscListener()
{
    // The watcher goes first, as it was given the socket's descriptor to wait on.
    delete watcher;
    delete socket;
}

void OscListener::on_input(double now_ms, OscRemote &remote)
{
    socket->take(
        MAX_DATAGRAMS_AT_ONCE,
        [&](const OscAddress &from) {
            if (osc_hears(at, from)) return true;
            // Through the remote's throttled notice, so a stranger who keeps sending cannot fill
            // stderr.
            remote.ignore(now_ms, "Ignoring OSC from " + from.text() + ": " + at.text() +
                                      " hears only its own address");
            return false;
        },
        [&](const char *path, lo_message m, const OscAddress &from) {
            remote.handle(now_ms, from, path, lo_message_get_types(m), lo_message_get_argv(m),
                          lo_message_get_argc(m));
        });
    if (unsigned n = socket->lost())
        remote.ignore(now_ms, "Lost " + std::to_string(n) +
                                  " datagrams on the OSC remote's socket (they came too fast)");
    // Asked again only after the reading, so that what was just taken is not reported anew. With
    // 100 datagrams waiting, 64 are taken now and the other 36 bring the event back.
    watcher->put_event(1, 1);
}

void OscListener::send(const OscAddress &to, const char *path, lo_message m)
{
    // The message stays the caller's to free: OscRemote::tick sends the same one to each
    // subscriber in turn and frees it after the last.
    socket->send(to, path, m);
}

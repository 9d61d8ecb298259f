// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's side of the NSM session-manager protocol, over OSC on a
// socket of its own: announce, open, save, the dirty state and the
// optional window. It takes
// orders only from the session manager's own address and port, and
// listens only where that address can reach. Everything runs on the
// thread that calls it; no thread of its own.

#ifndef VOMRA_APP_NSMCLIENT_H
#define VOMRA_APP_NSMCLIENT_H

#include <lo/lo.h>

#include <string>
#include <vector>

#include "app/oscsocket.h"

class NsmClient
{
public:
    // Announces to the server at url as app_name, launched as exe, with
    // the window's showing and hiding among its capabilities when
    // optional_gui, and waits up to wait_ms for its reply and for open.
    // Null, after one line on stderr, when url is unusable or no session
    // manager takes the program on: it then runs as without one. Null at
    // once, and silent, when stop_fd (if not -1) becomes readable during
    // the wait.
    static NsmClient *join(const char *url, const char *app_name, const char *exe, int wait_ms,
                           bool optional_gui, int stop_fd = -1);
    ~NsmClient();

    // What open gave: the JACK client name to use, and where the state is.
    const std::string &client_id() const { return _client_id; }
    const std::string &path() const { return _path; }
    // Readable when something has come in.
    int fd() const { return _socket->fd(); }

    void reply_open(const char *message);
    // Takes what has come in, without waiting, and answers what needs
    // nothing of the program (a second open); the number of saves asked
    // since the last call, each to be answered by a reply_save of its own.
    int take_saves();
    void reply_save(bool ok, const char *message);
    void set_dirty(bool dirty);
    // What the server last asked of the window, of what take_saves took:
    // 1 show, 0 hide, -1 nothing since the call before.
    int take_gui_request();
    void report_gui(bool shown);

private:
    NsmClient(OscSocket *socket, const std::vector<OscAddress> &server);
    NsmClient(const NsmClient &) = delete;
    NsmClient &operator=(const NsmClient &) = delete;

    bool from_server(const OscAddress &from) const;
    // Takes up to max datagrams; says on stderr when some were lost, once
    // all that came is read.
    void take(int max);
    void on_message(const char *path, lo_message m);
    void on_open(lo_message m);
    void send(const char *path, lo_message m);

    OscSocket *_socket;
    // Where the session manager is sent to first, then the addresses its
    // packets may come from.
    std::vector<OscAddress> _server;
    bool _announced = false;
    bool _opened = false;
    int _saves_asked = 0;
    int _gui_request = -1;
    std::string _refusal;
    std::string _client_id;
    std::string _path;
};

#endif

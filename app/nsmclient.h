// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's side of the NSM session-manager protocol, over OSC with
// liblo: announce, open, save and the dirty state. Everything runs on the
// thread that calls it; no thread of its own.

#ifndef VOMRA_APP_NSMCLIENT_H
#define VOMRA_APP_NSMCLIENT_H

#include <lo/lo.h>

#include <string>

class NsmClient
{
public:
    // Announces to the server at url as app_name, launched as exe, and
    // waits up to wait_ms for its reply and for open. Null, after one line
    // on stderr, when url is unusable or no session manager takes the
    // program on: it then runs as without one. Null at once, and silent,
    // when stop_fd (if not -1) becomes readable during the wait.
    static NsmClient *join(const char *url, const char *app_name, const char *exe, int wait_ms,
                           int stop_fd = -1);
    ~NsmClient();

    // What open gave: the JACK client name to use, and where the state is.
    const std::string &client_id() const { return _client_id; }
    const std::string &path() const { return _path; }

    void reply_open(const char *message);
    // Takes what has arrived, without waiting; true once for each save asked.
    bool poll_save();
    void reply_save(bool ok, const char *message);
    void set_dirty(bool dirty);

private:
    NsmClient(lo_address server, lo_server own);
    NsmClient(const NsmClient &) = delete;
    NsmClient &operator=(const NsmClient &) = delete;

    bool from_server(lo_message m) const;
    static int on_reply(const char *path, const char *types, lo_arg **argv, int argc,
                        lo_message m, void *self);
    static int on_error(const char *path, const char *types, lo_arg **argv, int argc,
                        lo_message m, void *self);
    static int on_open(const char *path, const char *types, lo_arg **argv, int argc,
                       lo_message m, void *self);
    static int on_save(const char *path, const char *types, lo_arg **argv, int argc,
                       lo_message m, void *self);

    lo_address _server;
    lo_server _own;
    bool _announced = false;
    bool _opened = false;
    bool _save_asked = false;
    std::string _refusal;
    std::string _client_id;
    std::string _path;
};

#endif

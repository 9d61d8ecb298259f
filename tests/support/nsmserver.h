// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The session manager's side of the NSM protocol, played with liblo for
// tests: it takes an announce, answers it (or not), sends open, asks for
// saves and keeps every message a client sent, in order.

#ifndef VOMRA_TESTS_NSMSERVER_H
#define VOMRA_TESTS_NSMSERVER_H

#include <lo/lo.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace vt {

class NsmServer
{
public:
    enum Answer { OPEN, LATER, REFUSE, SILENT };
    // A UDP server, reached at the loopback address; on an announce it
    // does what answer says: OPEN replies and sends open with path and
    // client_id, LATER replies and leaves open to send_open().
    NsmServer(Answer answer, const std::string &path, const std::string &client_id);
    ~NsmServer();
    // The NSM_URL a client is given.
    std::string url() const;

    // One message from the client: its path, and its arguments as text
    // ("/nsm/server/announce vomra-tarn :dirty: ..."; "/reply /nsm/client/open Open").
    std::vector<std::string> messages() const;
    // Waits until a message starting with head has come, the n-th such
    // (from 1); its text, or "" after the deadline.
    std::string wait_message(const std::string &head, int n = 1, double timeout_ms = HANG_MS) const;
    int count(const std::string &head) const;

    // Sends /nsm/client/open, or /nsm/client/save, to the client that
    // announced.
    void send_open();
    void save();
    // /nsm/client/show_optional_gui or hide_optional_gui.
    void show_gui(bool show);

private:
    static int on_message(const char *path, const char *types, lo_arg **argv, int argc,
                          lo_message m, void *self);
    void open_locked();
    // A message without arguments to the client that announced.
    void send_bare(const char *path);

    lo_server_thread _thread = nullptr;
    Answer _answer;
    std::string _path, _client_id;
    mutable std::mutex _lock;
    mutable std::condition_variable _changed;
    std::vector<std::string> _messages;
    lo_address _client = nullptr;
};

}  // namespace vt

#endif

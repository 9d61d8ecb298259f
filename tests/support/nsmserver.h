// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The session manager's side of the NSM protocol, played for tests on the
// program's own OSC socket: it takes an announce, answers it (or not),
// sends open, asks for saves and keeps every message a client sent, in
// order. Bound to one address, it can also play a stranger on the same
// host that sends from another address with the server's port.

#ifndef VOMRA_TESTS_NSMSERVER_H
#define VOMRA_TESTS_NSMSERVER_H

#include <lo/lo.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/oscsocket.h"
#include "tests/support/support.h"

namespace vt {

class NsmServer
{
public:
    enum Answer { OPEN, LATER, REFUSE, SILENT };
    // A UDP server at host ("0.0.0.0": every address of this host) and
    // port (0: a free one); on an announce it does what answer says: OPEN
    // replies and sends open with path and client_id, LATER replies and
    // leaves open to send_open().
    NsmServer(Answer answer, const std::string &path, const std::string &client_id,
              const std::string &host = "127.0.0.1", int port = 0);
    ~NsmServer();
    // The NSM_URL a client is given: at the server's own address (the
    // loopback address for every address), or at host.
    std::string url() const;
    std::string url(const std::string &host) const;
    int port() const;

    // One message from the client: its path, and its arguments as text
    // ("/nsm/server/announce vomra-tarn :dirty: ..."; "/reply /nsm/client/open Open").
    std::vector<std::string> messages() const;
    // Waits until a message starting with head has come, the n-th such
    // (from 1); its text, or "" after the deadline.
    std::string wait_message(const std::string &head, int n = 1, double timeout_ms = HANG_MS) const;
    int count(const std::string &head) const;
    // Datagrams lost on this server's socket for want of room: replies that
    // the client sent but that never reached the test.
    unsigned lost() const { return _lost.load(); }

    // Sends /nsm/client/open, or n saves back to back, to the client that
    // announced; a bundle holds them all in one datagram.
    void send_open();
    void send_open(const std::string &path, const std::string &client_id);
    void save(int n = 1);
    void save_bundle(int n);
    // /nsm/client/show_optional_gui or hide_optional_gui.
    void show_gui(bool show);
    // What the server answers an announce with.
    void reply_announce();
    // From now on sends to the client that announced to other instead.
    void aim_at(const NsmServer &other);
    // The port the client sent its announce from; 0 before it.
    int client_port() const;

private:
    void receive();
    void on_message(const char *path, lo_message m, const OscAddress &from);
    void send(const char *path, lo_message m);
    bool client(OscAddress &to) const;

    std::unique_ptr<OscSocket> _socket;
    Answer _answer;
    std::string _path, _client_id;
    mutable std::mutex _lock;
    mutable std::condition_variable _changed;
    std::vector<std::string> _messages;
    bool _has_client = false;
    OscAddress _client;
    std::atomic<unsigned> _lost{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace vt

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// An OSC peer for tests, as a control surface would be: one UDP socket on
// an address of the test's choosing (127.0.0.2 stands for another
// machine), sending from it and keeping every message that comes back,
// with the time it came. liblo packs and unpacks the messages.

#ifndef VOMRA_TESTS_OSCCLIENT_H
#define VOMRA_TESTS_OSCCLIENT_H

#include <lo/lo.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace vt {

// A UDP port that was free a moment ago, for a program to listen on.
int free_udp_port();

class OscClient
{
public:
    struct Message
    {
        double at_ms;        // vt::now_ms() when it came
        std::string path;
        std::string types;
        std::vector<float> f;   // the float arguments, in order
        std::vector<int> i;     // the int arguments, in order
        std::string text;       // "path arg arg", as NsmServer writes them
    };

    explicit OscClient(const std::string &ip = "127.0.0.1");
    ~OscClient();
    bool ok() const { return _fd >= 0; }
    int port() const { return _port; }

    // Sends m (freed here) to ip:port.
    bool send(const std::string &ip, int port, const char *path, lo_message m = nullptr);
    bool send_float(const std::string &ip, int port, const char *path, float v);
    bool send_int(const std::string &ip, int port, const char *path, int v);
    // Any bytes as one datagram.
    bool send_raw(const std::string &ip, int port, const std::string &bytes);

    std::vector<Message> messages() const;
    // The n-th message (from 1) whose text starts with head, waited for;
    // an empty text after the deadline.
    Message wait_message(const std::string &head, int n = 1, double timeout_ms = HANG_MS) const;
    int count(const std::string &head) const;
    void clear();

private:
    void receive();

    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    mutable std::mutex _lock;
    mutable std::condition_variable _changed;
    std::vector<Message> _messages;
};

}  // namespace vt

#endif

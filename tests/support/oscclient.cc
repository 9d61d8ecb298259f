// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/oscclient.h"

#include "tests/support/heads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace vt {

namespace {

bool ipv4(const std::string &ip, int port, sockaddr_in &a)
{
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t) port);
    return inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1;
}

// OSC packs its arguments on 4-byte boundaries, under lo_arg's alignment:
// they are read as bytes, not through the union.
template <class T>
T arg(lo_arg *a)
{
    T v;
    memcpy(&v, a, sizeof v);
    return v;
}

const std::string &text(const OscClient::Message &m)
{
    return m.text;
}

}  // namespace

// Binds to port 0 so that the kernel picks a port, then reads the number back with getsockname.
// The socket is closed before returning, so another process can still take the port. Returns 0 on
// failure.
int free_udp_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    ipv4("127.0.0.1", 0, a);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, (sockaddr *) &a, sizeof a) == 0 &&
        getsockname(fd, (sockaddr *) &a, &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The thread starts last, since receive() polls _fd. Any failure before that leaves _fd at -1 and
// no thread, which ok() reports as false.
OscClient::OscClient(const std::string &ip)
{
    sockaddr_in a;
    if (!ipv4(ip, 0, a)) return;
    _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof a;
    if (_fd < 0 || bind(_fd, (sockaddr *) &a, sizeof a) != 0 ||
        getsockname(_fd, (sockaddr *) &a, &len) != 0) {
        if (_fd >= 0) close(_fd);
        _fd = -1;
        return;
    }
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { receive(); });
}

// The thread is joined before the socket is closed: receive() would otherwise poll a closed
// descriptor, or one whose number has been reused.
OscClient::~OscClient()
{
    _stop.store(true);
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) close(_fd);
}

void OscClient::receive()
{
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    std::vector<char> buf(65536);
    while (!_stop.load()) {
        pollfd p = {_fd, POLLIN, 0};
        // The 20 ms limit is what lets the loop notice _stop when nothing arrives.
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(_fd, buf.data(), buf.size(), 0);
        if (n <= 0) continue;
        int err = 0;
        lo_message m = lo_message_deserialise(buf.data(), (size_t) n, &err);
        if (!m) continue;
        Message r;
        r.at_ms = now_ms();
        r.path = buf.data();
        r.types = lo_message_get_types(m);
        lo_arg **argv = lo_message_get_argv(m);
        std::ostringstream s;
        s << r.path;
        for (size_t k = 0; k < r.types.size(); k++) {
            s << ' ';
            if (r.types[k] == 'f') {
                r.f.push_back(arg<float>(argv[k]));
                s << r.f.back();
            } else if (r.types[k] == 'i') {
                r.i.push_back(arg<int32_t>(argv[k]));
                s << r.i.back();
            } else {
                // Other types show only their tag: an int 3 and a string sent to /x give "/x 3
                // <s>".
                s << '<' << r.types[k] << '>';
            }
        }
        r.text = s.str();
        lo_message_free(m);
        std::lock_guard<std::mutex> g(_lock);
        _messages.push_back(r);
        _changed.notify_all();
    }
}

// Sends from the bound socket, so a peer that answers the sender reaches receive(). True means the
// kernel took the whole datagram, not that it arrived.
bool OscClient::send_raw(const std::string &ip, int port, const std::string &bytes)
{
    sockaddr_in a;
    if (_fd < 0 || !ipv4(ip, port, a)) return false;
    return sendto(_fd, bytes.data(), bytes.size(), 0, (sockaddr *) &a, sizeof a) ==
           (ssize_t) bytes.size();
}

// Takes ownership of m, which is freed even when sending fails; a null m sends the path without
// arguments.
bool OscClient::send(const std::string &ip, int port, const char *path, lo_message m)
{
    lo_message own = m ? m : lo_message_new();
    size_t size = 0;
    void *data = lo_message_serialise(own, path, nullptr, &size);
    lo_message_free(own);
    if (!data) return false;
    bool ok = send_raw(ip, port, std::string(static_cast<char *>(data), size));
    free(data);
    return ok;
}

bool OscClient::send_float(const std::string &ip, int port, const char *path, float v)
{
    lo_message m = lo_message_new();
    lo_message_add_float(m, v);
    return send(ip, port, path, m);
}

bool OscClient::send_int(const std::string &ip, int port, const char *path, int v)
{
    lo_message m = lo_message_new();
    lo_message_add_int32(m, v);
    return send(ip, port, path, m);
}

std::vector<OscClient::Message> OscClient::messages() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _messages;
}

int OscClient::count(const std::string &head) const
{
    return count_starting(messages(), head, text);
}

// Also restarts the numbering that wait_message() uses: n = 1 then means the first match since the
// clear.
void OscClient::clear()
{
    std::lock_guard<std::mutex> g(_lock);
    _messages.clear();
}

OscClient::Message OscClient::wait_message(const std::string &head, int n,
                                           double timeout_ms) const
{
    std::unique_lock<std::mutex> g(_lock);
    const Message *found = nullptr;
    // The predicate runs before any waiting, so a message that came earlier counts too. It
    // searches afresh at each wake-up because push_back may have moved the elements.
    _changed.wait_for(g, std::chrono::duration<double, std::milli>(timeout_ms),
                      [&] { return (found = nth_starting(_messages, head, n, text)) != nullptr; });
    // Copied while g still holds the lock, as found points into _messages.
    return found ? *found : Message{};
}

}  // namespace vt

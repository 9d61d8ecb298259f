// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// OSC over UDP on a socket of the program's own. liblo binds its servers
// to every address of the host and tells a sender only by name; this one
// listens on one address, gives every datagram its sender's exact address
// and port, and sends from the same socket. liblo packs and unpacks the
// messages.

#ifndef VOMRA_APP_OSCSOCKET_H
#define VOMRA_APP_OSCSOCKET_H

#include <lo/lo.h>
#include <stdint.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

// An IPv4 or IPv6 address and a port.
struct OscAddress
{
    sockaddr_storage sa = {};
    socklen_t len = 0;

    // The same address and port.
    bool operator==(const OscAddress &o) const;
    bool operator!=(const OscAddress &o) const { return !(*this == o); }
    int port() const;
    OscAddress with_port(int port) const;
    // "127.0.0.1:5000", "[::1]:5000".
    std::string text() const;
};

// The UDP addresses of host and port ("localhost", "5000"), the IPv4 ones
// first: the OSC servers of liblo listen on IPv4. Empty when there are none.
std::vector<OscAddress> resolve_udp(const char *host, const char *port);
// Where to listen for a peer at to: on the loopback address when to is an
// address of this host (local is then true), which nothing outside the
// host can reach; else on the address this host reaches it from. Port 0.
// False when to cannot be reached at all.
bool listen_address(const OscAddress &to, OscAddress &at, bool &local);

class OscSocket
{
public:
    // Bound to at (port 0: one that is free); null, with errno, when it
    // cannot be.
    static OscSocket *open(const OscAddress &at);
    ~OscSocket();

    int fd() const { return _fd; }
    // Where it listens, port included.
    const OscAddress &address() const { return _address; }

    // Waits up to ms (-1: without end) for a datagram; false when none has
    // come. A signal ends the wait early.
    bool wait(int ms) const;

    // Whose datagrams are read at all; the others are dropped unread.
    using Sender = std::function<bool(const OscAddress &from)>;
    // Each message of a datagram, those in a bundle one by one in their
    // order (bundles are not held for their time tags).
    using Handler = std::function<void(const char *path, lo_message m, const OscAddress &from)>;
    // Takes up to max datagrams that are waiting, without waiting itself;
    // the number taken.
    int take(int max, const Sender &accept, const Handler &handler);
    // Datagrams lost since the last call because the socket's buffer was
    // full: those who keep it busy must be told.
    unsigned lost();

    bool send(const OscAddress &to, const char *path, lo_message m) const;
    bool send(const OscAddress &to, lo_bundle b) const;

private:
    OscSocket(int fd, const OscAddress &address) : _fd(fd), _address(address) {}
    OscSocket(const OscSocket &) = delete;
    OscSocket &operator=(const OscSocket &) = delete;
    void count_drops(uint32_t drops);
    // Sends data, which liblo allocated, and frees it.
    bool send_packet(const OscAddress &to, void *data, size_t size) const;

    int _fd;
    OscAddress _address;
    uint32_t _drops = 0;   // the kernel's count, as last seen
    unsigned _lost = 0;    // not yet told
};

#endif

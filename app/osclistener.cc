// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/osclistener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "app/oscaddress.h"

namespace {

// A flood of datagrams cannot hold the main loop: it looks at its other
// events after this many, and then comes back for the rest.
const int MAX_DATAGRAMS_AT_ONCE = 64;
const size_t MAX_DATAGRAM = 65536;
const int MAX_BUNDLE_DEPTH = 8;

}  // namespace

OscListener *OscListener::open(const OscPeer &at, Edest *loop, int ev)
{
    int fd = socket(at.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (fd >= 0 && at.addr.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // A board's address in its network may come up after the program has
    // started at boot: the socket takes it now and hears it from then on.
#if defined(IP_FREEBIND) && defined(IPV6_FREEBIND)
    if (fd >= 0 && at.addr.ss_family == AF_INET)
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    if (fd >= 0 && at.addr.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
#endif
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&at.addr), at.len) != 0) {
        int err = errno;
        if (fd >= 0) close(fd);
        fprintf(stderr, "Can't listen for OSC at %s (%s): running without the remote.\n",
                at.text().c_str(), strerror(err));
        return nullptr;
    }
    return new OscListener(fd, at, loop, ev);
}

OscListener::OscListener(int f, const OscPeer &a, Edest *loop, int ev)
    : fd(f), at(a), watcher(new ITC_fdwatch(f, loop, ev, "OSC watcher"))
{
    watcher->put_event(1, 1);
}

OscListener::~OscListener()
{
    delete watcher;
    close(fd);
}

void OscListener::on_input(double now_ms, OscRemote &remote)
{
    std::vector<char> data(MAX_DATAGRAM);
    for (int i = 0; i < MAX_DATAGRAMS_AT_ONCE; i++) {
        OscPeer from = {};
        from.len = sizeof from.addr;
        ssize_t n = recvfrom(fd, data.data(), data.size(), MSG_TRUNC,
                             reinterpret_cast<sockaddr *>(&from.addr), &from.len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (!osc_hears(at, from)) {
            remote.ignore(now_ms, "Ignoring OSC from " + from.text() + ": " + at.text() +
                                      " hears only its own address");
            continue;
        }
        if ((size_t) n > data.size()) {
            remote.ignore(now_ms, "Ignoring a datagram from " + from.text() +
                                      " too large for OSC");
            continue;
        }
        unpack(now_ms, remote, from, data.data(), (size_t) n, 0);
    }
    watcher->put_event(1, 1);
}

// A bundle's elements in their order; time tags are not waited for.
void OscListener::unpack(double now_ms, OscRemote &remote, const OscPeer &from, char *data,
                         size_t size, int depth)
{
    static const char BUNDLE[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (size >= 16 && memcmp(data, BUNDLE, 8) == 0 && depth < MAX_BUNDLE_DEPTH) {
        size_t pos = 16;
        while (pos + 4 <= size) {
            uint32_t n;
            memcpy(&n, data + pos, 4);
            n = ntohl(n);
            pos += 4;
            if (n > size - pos || n % 4) break;
            unpack(now_ms, remote, from, data + pos, n, depth + 1);
            pos += n;
        }
        return;
    }
    int result = 0;
    lo_message m = lo_message_deserialise(data, size, &result);
    if (!m) {
        remote.ignore(now_ms, "Ignoring a datagram from " + from.text() + " that is no OSC message");
        return;
    }
    remote.handle(now_ms, from, data, lo_message_get_types(m), lo_message_get_argv(m),
                  lo_message_get_argc(m));
    lo_message_free(m);
}

void OscListener::send(const OscPeer &to, const char *path, lo_message m)
{
    size_t size = 0;
    void *data = lo_message_serialise(m, path, nullptr, &size);
    if (!data) return;
    // A subscriber that has gone away costs one refused send a tick.
    sendto(fd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to.addr), to.len);
    free(data);
}

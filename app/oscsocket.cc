// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/oscsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sock_diag.h>
#endif

#include <algorithm>

namespace {

// Saves in a storm are small: a megabyte holds a thousand of them and
// more. The kernel cuts it to what the system allows.
const int RECEIVE_BUFFER = 1 << 20;
// The largest UDP datagram.
const size_t MAX_DATAGRAM = 65536;
// Bundles in bundles: OSC sets no limit, a stack does.
const int MAX_BUNDLE_DEPTH = 8;

const void *ip_of(const sockaddr_storage &sa, size_t &size)
{
    if (sa.ss_family == AF_INET) {
        size = sizeof(in_addr);
        return &reinterpret_cast<const sockaddr_in &>(sa).sin_addr;
    }
    size = sizeof(in6_addr);
    return &reinterpret_cast<const sockaddr_in6 &>(sa).sin6_addr;
}

OscAddress loopback(int family)
{
    OscAddress a;
    if (family == AF_INET6) {
        sockaddr_in6 &s = reinterpret_cast<sockaddr_in6 &>(a.sa);
        s.sin6_family = AF_INET6;
        s.sin6_addr = in6addr_loopback;
        a.len = sizeof(s);
    } else {
        sockaddr_in &s = reinterpret_cast<sockaddr_in &>(a.sa);
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.len = sizeof(s);
    }
    return a;
}

// The loopback addresses, the unspecified one (which reaches this host
// too) and those of its interfaces. Asked of the interfaces, not of bind,
// which a system may let bind to any address.
bool of_this_host(const OscAddress &a)
{
    size_t n;
    const void *ip = ip_of(a.sa, n);
    if (a.sa.ss_family == AF_INET) {
        const uint32_t v4 = ntohl(static_cast<const in_addr *>(ip)->s_addr);
        if ((v4 >> 24) == 127 || v4 == INADDR_ANY) return true;
    } else {
        const in6_addr *v6 = static_cast<const in6_addr *>(ip);
        if (IN6_IS_ADDR_LOOPBACK(v6) || IN6_IS_ADDR_UNSPECIFIED(v6)) return true;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != a.sa.ss_family) continue;
        size_t m;
        const void *own = ip_of(*reinterpret_cast<const sockaddr_storage *>(i->ifa_addr), m);
        found = memcmp(own, ip, n) == 0;
    }
    freeifaddrs(list);
    return found;
}

// An OSC packet's messages, a bundle's elements in their order.
void unpack(char *data, size_t size, int depth, const OscAddress &from,
            const OscSocket::Handler &handler)
{
    static const char BUNDLE[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (size >= 8 && memcmp(data, BUNDLE, 8) == 0) {
        if (depth >= MAX_BUNDLE_DEPTH) return;
        // The tag, then elements of a 32-bit big-endian size and as many
        // bytes, a multiple of 4.
        size_t at = 16;
        while (at + 4 <= size) {
            uint32_t n;
            memcpy(&n, data + at, 4);
            n = ntohl(n);
            at += 4;
            if (n > size - at || n % 4) return;
            unpack(data + at, n, depth + 1, from, handler);
            at += n;
        }
        return;
    }
    int result = 0;
    lo_message m = lo_message_deserialise(data, size, &result);
    if (!m) return;
    // The path is the packet's first string, which liblo has found whole.
    handler(data, m, from);
    lo_message_free(m);
}

}  // namespace

bool OscAddress::operator==(const OscAddress &o) const
{
    if (sa.ss_family != o.sa.ss_family || port() != o.port()) return false;
    size_t n, m;
    const void *a = ip_of(sa, n), *b = ip_of(o.sa, m);
    return memcmp(a, b, n) == 0;
}

int OscAddress::port() const
{
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(sa).sin_port);
    if (sa.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(sa).sin6_port);
    return 0;
}

OscAddress OscAddress::with_port(int port) const
{
    OscAddress a = *this;
    if (a.sa.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(a.sa).sin_port = htons((uint16_t) port);
    else if (a.sa.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(a.sa).sin6_port = htons((uint16_t) port);
    return a;
}

std::string OscAddress::text() const
{
    if (sa.ss_family != AF_INET && sa.ss_family != AF_INET6) return "?";
    char ip[INET6_ADDRSTRLEN];
    size_t n;
    inet_ntop(sa.ss_family, ip_of(sa, n), ip, sizeof(ip));
    std::string host = sa.ss_family == AF_INET6 ? "[" + std::string(ip) + "]" : ip;
    return host + ":" + std::to_string(port());
}

std::vector<OscAddress> resolve_udp(const char *host, const char *port)
{
    std::vector<OscAddress> found;
    if (!host || !*host || !port || !*port) return found;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, port, &hints, &list) != 0) return found;
    for (addrinfo *i = list; i; i = i->ai_next) {
        if (i->ai_family != AF_INET && i->ai_family != AF_INET6) continue;
        OscAddress a;
        memcpy(&a.sa, i->ai_addr, i->ai_addrlen);
        a.len = i->ai_addrlen;
        if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
    }
    freeaddrinfo(list);
    std::stable_partition(found.begin(), found.end(),
                          [](const OscAddress &a) { return a.sa.ss_family == AF_INET; });
    return found;
}

bool listen_address(const OscAddress &to, OscAddress &at, bool &local)
{
    local = of_this_host(to);
    if (local) {
        at = loopback(to.sa.ss_family);
        return true;
    }
    int fd = socket(to.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting a datagram socket sends nothing; it only picks the route,
    // and with it the address this host sends from.
    at.len = sizeof(at.sa);
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&to.sa), to.len) == 0
              && getsockname(fd, reinterpret_cast<sockaddr *>(&at.sa), &at.len) == 0;
    at = at.with_port(0);
    close(fd);
    return ok;
}

OscSocket *OscSocket::open(const OscAddress &at)
{
    // Blocking, so that a send waits for room rather than drop a reply;
    // receiving never waits.
    int fd = socket(at.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int size = RECEIVE_BUFFER, on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
#ifdef SO_RXQ_OVFL
    // Every datagram then carries the count of those dropped before it.
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
#endif
    if (at.sa.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    // An address of this host's network may come up after a program
    // started at boot: the socket takes it now and hears it from then on.
#if defined(IP_FREEBIND) && defined(IPV6_FREEBIND)
    if (at.sa.ss_family == AF_INET) setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof(on));
    if (at.sa.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof(on));
#endif
    OscAddress bound;
    bound.len = sizeof(bound.sa);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&at.sa), at.len) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&bound.sa), &bound.len) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    return new OscSocket(fd, bound);
}

OscSocket::~OscSocket()
{
    close(_fd);
}

bool OscSocket::wait(int ms) const
{
    pollfd p = {_fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

int OscSocket::take(int max, const Sender &accept, const Handler &handler)
{
    std::vector<char> data(MAX_DATAGRAM);
    int taken = 0;
    while (taken < max) {
        OscAddress from;
        iovec iov = {data.data(), data.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr msg = {};
        msg.msg_name = &from.sa;
        msg.msg_namelen = sizeof(from.sa);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(_fd, &msg, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        taken++;
        // An error of an earlier send is reported once, by a receive.
        if (n < 0) continue;
        from.len = msg.msg_namelen;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
#ifdef SO_RXQ_OVFL
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                uint32_t drops;
                memcpy(&drops, CMSG_DATA(c), sizeof(drops));
                count_drops(drops);
            }
#endif
        }
        if ((msg.msg_flags & MSG_TRUNC) || !accept(from)) continue;
        unpack(data.data(), (size_t) n, 0, from, handler);
    }
#ifdef SO_MEMINFO
    // Those lost behind the last datagram, which no datagram after them
    // reports.
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof(info);
    if (getsockopt(_fd, SOL_SOCKET, SO_MEMINFO, info, &len) == 0
        && len >= (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
        count_drops(info[SK_MEMINFO_DROPS]);
#endif
    return taken;
}

// drops is the kernel's count, which only grows (and wraps); a datagram
// taken late carries a count older than one read before it.
void OscSocket::count_drops(uint32_t drops)
{
    int32_t more = (int32_t) (drops - _drops);
    if (more <= 0) return;
    _lost += (unsigned) more;
    _drops = drops;
}

unsigned OscSocket::lost()
{
    unsigned n = _lost;
    _lost = 0;
    return n;
}

bool OscSocket::send_packet(const OscAddress &to, void *data, size_t size) const
{
    if (!data) return false;
    bool ok = sendto(_fd, data, size, 0, reinterpret_cast<const sockaddr *>(&to.sa), to.len)
              == (ssize_t) size;
    free(data);
    return ok;
}

bool OscSocket::send(const OscAddress &to, const char *path, lo_message m) const
{
    size_t size = 0;
    void *data = lo_message_serialise(m, path, nullptr, &size);
    return send_packet(to, data, size);
}

bool OscSocket::send(const OscAddress &to, lo_bundle b) const
{
    size_t size = 0;
    void *data = lo_bundle_serialise(b, nullptr, &size);
    return send_packet(to, data, size);
}

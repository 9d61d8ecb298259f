// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/remoteaddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/outside.h"

namespace {

// Turns the port and address resources into one socket address, then judges senders against it.
// read_osc_address checks the port text first, since numeric_address needs the number to build the
// address, and falls back to the default address when the configured one does not parse. osc_hears
// works on the filled address alone and keeps no state.
const char *const PORT_RESOURCE = ".oscPort";
const char *const ADDRESS_RESOURCE = ".oscAddress";
const char *const DEFAULT_ADDRESS = "127.0.0.1";

// Digits only, blanks around them allowed, 1 to 65535.
bool read_port(const char *text, int &port)
{
    char *end = nullptr;
    while (*text == ' ' || *text == '\t') text++;
    // strtol would itself accept a sign or skip further white space, so the first character must
    // be a digit; this also turns away empty text.
    if (*text < '0' || *text > '9') return false;
    long n = strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t') end++;
    // Text left after the blanks fails, as in "5000x"; a number too large for long comes back as
    // LONG_MAX and fails the upper bound.
    if (*end || n < 1 || n > 65535) return false;
    port = (int) n;
    return true;
}

// No name lookup: the remote may start before any network.
bool numeric_address(const char *host, int port, OscAddress &out)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &res) || !res) return false;
    // out is written only on success, so a failed try leaves the caller's address as it was.
    memcpy(&out.sa, res->ai_addr, res->ai_addrlen);
    out.len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

bool is_loopback(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET) {
        const sockaddr_in *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6 *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

// Ports are not compared, as a sender has a port of its own.
bool same_host(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(&b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6 *>(&b)->sin6_addr);
    return false;
}

}  // namespace

bool read_osc_address(const X_resman &resman, OscAddress &listen)
{
    const char *port_text = resman.get(PORT_RESOURCE, nullptr);
    if (!port_text) return false;
    int port;
    if (!read_port(port_text, port)) {
        fprintf(stderr, "Ignoring the resource \"%s\": \"%s\" is no UDP port (1 to 65535).\n",
                PORT_RESOURCE, printable(port_text).c_str());
        return false;
    }
    const char *host = resman.get(ADDRESS_RESOURCE, nullptr);
    if (host && !numeric_address(host, port, listen)) {
        fprintf(stderr,
                "Ignoring the resource \"%s\": \"%s\" is no numeric IP address; listening on "
                "%s.\n",
                ADDRESS_RESOURCE, printable(host).c_str(), DEFAULT_ADDRESS);
        host = nullptr;
    }
    // A host still set here means listen is already filled.
    return host || numeric_address(DEFAULT_ADDRESS, port, listen);
}

bool osc_hears(const OscAddress &listen, const OscAddress &sender)
{
    if (!is_loopback(listen.sa)) return true;
    return same_host(listen.sa, sender.sa);
}

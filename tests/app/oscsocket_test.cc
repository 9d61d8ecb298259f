// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The OSC socket on its own: what it makes of datagrams well and badly
// formed, whose it reads at all, and the count of those it had no room for.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/oscsocket.h"

namespace {

OscAddress loopback_any_port()
{
    return resolve_udp("127.0.0.1", "0").at(0);
}

// A plain socket of the test's own on the loopback address.
struct Sender
{
    Sender()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        OscAddress at = loopback_any_port();
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&at.sa), at.len), 0);
        address.len = sizeof(address.sa);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address.sa), &address.len);
    }
    ~Sender() { close(fd); }
    void send(const OscAddress &to, const std::string &bytes) const
    {
        EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr *>(&to.sa), to.len),
                  (ssize_t) bytes.size());
    }
    int fd;
    OscAddress address;
};

std::string message(const char *path)
{
    lo_message m = lo_message_new();
    lo_message_add_int32(m, 7);
    size_t size = 0;
    void *data = lo_message_serialise(m, path, nullptr, &size);
    std::string bytes(static_cast<char *>(data), size);
    free(data);
    lo_message_free(m);
    return bytes;
}

std::string be32(uint32_t n)
{
    n = htonl(n);
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

// A bundle of the given elements, each one its size and its bytes.
std::string bundle(const std::vector<std::string> &elements)
{
    std::string b("#bundle\0", 8);
    b += be32(0) + be32(1);
    for (const std::string &e : elements) b += be32((uint32_t) e.size()) + e;
    return b;
}

// What take() handed on: the paths, and the senders' ports.
struct Taken
{
    std::vector<std::string> paths;
    std::vector<int> ports;
    int datagrams = 0;
};

Taken take_all(OscSocket &s, const OscSocket::Sender &accept)
{
    Taken t;
    t.datagrams = s.take(1 << 20, accept, [&](const char *path, lo_message m, const OscAddress &from) {
        EXPECT_EQ(lo_message_get_argc(m), 1);
        t.paths.push_back(path);
        t.ports.push_back(from.port());
    });
    return t;
}

const OscSocket::Sender anyone = [](const OscAddress &) { return true; };

TEST(OscSocket, DatagramsWellAndBadlyFormed)
{
    std::unique_ptr<OscSocket> s(OscSocket::open(loopback_any_port()));
    ASSERT_TRUE(s);
    Sender sender;
    std::string nine_deep = bundle({message("/deep")});
    for (int i = 0; i < 8; i++) nine_deep = bundle({nine_deep});
    std::string past_end = bundle({message("/a"), message("/b")});
    past_end.replace(past_end.size() - message("/b").size() - 4, 4, be32(1000));
    std::string odd_size = bundle({message("/a"), message("/b") + "x"});
    const std::string cut = message("/a").substr(0, 10);
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> paths;
    } cases[] = {
        {"a message", message("/a"), {"/a"}},
        {"a bundle of three", bundle({message("/a"), message("/b"), message("/c")}),
         {"/a", "/b", "/c"}},
        {"a bundle in a bundle", bundle({bundle({message("/a"), message("/b")}), message("/c")}),
         {"/a", "/b", "/c"}},
        {"an empty bundle", bundle({}), {}},
        {"an element that runs past the end", past_end, {"/a"}},
        {"an element whose size is no multiple of 4", odd_size, {"/a"}},
        {"bundles nine deep", nine_deep, {}},
        {"a message cut short", cut, {}},
        {"no OSC at all", "garbage!", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sender.send(s->address(), c.bytes);
        ASSERT_TRUE(s->wait(10000));
        Taken t = take_all(*s, anyone);
        EXPECT_EQ(t.datagrams, 1);
        EXPECT_EQ(t.paths, c.paths);
    }
}

// Only the senders it accepts are read, and each message carries its
// sender's own address and port.
TEST(OscSocket, SendersAreTold)
{
    std::unique_ptr<OscSocket> s(OscSocket::open(loopback_any_port()));
    ASSERT_TRUE(s);
    Sender friendly, stranger;
    stranger.send(s->address(), message("/stranger"));
    friendly.send(s->address(), message("/friend"));
    stranger.send(s->address(), bundle({message("/stranger")}));
    ASSERT_TRUE(s->wait(10000));
    Taken t;
    // All three are waiting once the last has come: sends on the loopback
    // address are queued before sendto returns.
    t = take_all(*s, [&](const OscAddress &from) { return from == friendly.address; });
    EXPECT_EQ(t.datagrams, 3);
    EXPECT_EQ(t.paths, std::vector<std::string>{"/friend"});
    EXPECT_EQ(t.ports, std::vector<int>{friendly.address.port()});
    EXPECT_NE(friendly.address, stranger.address);
}

// A flood that the socket's buffer cannot hold: every datagram is either
// taken or counted lost, also those lost at its tail.
TEST(OscSocket, WhatFindsNoRoomIsCounted)
{
    std::unique_ptr<OscSocket> s(OscSocket::open(loopback_any_port()));
    ASSERT_TRUE(s);
    Sender sender;
    // Far more than any receive buffer the system allows holds.
    const int sent = 200000;
    const std::string m = message("/flood");
    for (int i = 0; i < sent; i++) sender.send(s->address(), m);
    Taken t = take_all(*s, anyone);
    const unsigned lost = s->lost();
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(t.datagrams + (int) lost, sent);
    EXPECT_EQ((int) t.paths.size(), t.datagrams);
    EXPECT_EQ(s->lost(), 0u) << "told twice";
}

}  // namespace

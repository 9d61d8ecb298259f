// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/nsmserver.h"

#include "tests/support/heads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <sstream>

namespace vt {

namespace {

// OSC packs its arguments on 4-byte boundaries, under lo_arg's alignment:
// they are read as bytes, not through the union.
std::string text_of(const char *path, lo_message m)
{
    const char *types = lo_message_get_types(m);
    lo_arg **argv = lo_message_get_argv(m);
    std::ostringstream s;
    s << path;
    // A path /error with the string a and the integer -3 reads "/error a -3"; an argument of
    // another type shows only its type letter, as in <f>.
    for (int i = 0; i < lo_message_get_argc(m); i++) {
        const char *a = reinterpret_cast<const char *>(argv[i]);
        int32_t n;
        s << ' ';
        switch (types[i]) {
        case 's': s << a; break;
        case 'i': memcpy(&n, a, sizeof(n)); s << n; break;
        default: s << '<' << types[i] << '>'; break;
        }
    }
    return s.str();
}

// The caller owns the message; NsmServer::send frees those passed to it.
lo_message strings(std::initializer_list<const char *> args)
{
    lo_message m = lo_message_new();
    for (const char *a : args) lo_message_add_string(m, a);
    return m;
}

// The accessor the lookups in heads.h ask for, for items that are plain strings already.
const std::string &text(const std::string &m)
{
    return m;
}

}  // namespace

NsmServer::NsmServer(Answer answer, const std::string &path, const std::string &client_id,
                     const std::string &host, int port)
    : _answer(answer), _path(path), _client_id(client_id)
{
    std::vector<OscAddress> at = resolve_udp(host.c_str(), std::to_string(port).c_str());
    if (at.empty()) return;
    _socket.reset(OscSocket::open(at[0]));
    if (!_socket) return;
    // Started last, as receive() uses the socket without a check. If the address or the socket
    // fails there is no thread, url() is empty and port() is 0.
    _thread = std::thread([this] { receive(); });
}

NsmServer::~NsmServer()
{
    _stop.store(true);
    // The thread uses the socket, the lock and the message list, so it must end before the members
    // are destroyed.
    if (_thread.joinable()) _thread.join();
}

void NsmServer::receive()
{
    auto anyone = [](const OscAddress &) { return true; };
    auto handle = [this](const char *path, lo_message m, const OscAddress &from) {
        on_message(path, m, from);
    };
    // The stop is seen within a poll's time.
    while (!_stop.load()) {
        if (_socket->wait(20)) _socket->take(1 << 20, anyone, handle);
        _lost.fetch_add(_socket->lost());
    }
}

std::string NsmServer::url() const
{
    if (!_socket) return "";
    const OscAddress &a = _socket->address();
    const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(a.sa);
    if (a.sa.ss_family == AF_INET && in.sin_addr.s_addr == htonl(INADDR_ANY))
        return url("127.0.0.1");
    return "osc.udp://" + a.text() + "/";
}

std::string NsmServer::url(const std::string &host) const
{
    return _socket ? "osc.udp://" + host + ":" + std::to_string(port()) + "/" : "";
}

int NsmServer::port() const
{
    return _socket ? _socket->address().port() : 0;
}

void NsmServer::on_message(const char *path, lo_message m, const OscAddress &from)
{
    // Runs on the receiving thread and keeps the lock to the end. A test woken in wait_message by
    // the first announce therefore finds the client stored and the answer already sent.
    std::lock_guard<std::mutex> g(_lock);
    _messages.push_back(text_of(path, m));
    _changed.notify_all();
    // Only an announce that comes while no client is known gets an answer; everything else is just
    // recorded.
    if (strcmp(path, "/nsm/server/announce") || _has_client) return;
    _client = from;
    _has_client = true;
    if (_answer == REFUSE) {
        lo_message e = lo_message_new();
        lo_message_add_string(e, "/nsm/server/announce");
        lo_message_add_int32(e, -3);
        lo_message_add_string(e, "blacklisted for the test");
        send("/error", e);
    }
    // OPEN sends the reply and the open request at once. LATER sends only the reply and leaves the
    // open to send_open; the remaining answers stop here.
    if (_answer != OPEN && _answer != LATER) return;
    send("/reply", strings({"/nsm/server/announce", "Howdy", "vt-nsm", ":server-control:"}));
    if (_answer == OPEN)
        send("/nsm/client/open", strings({_path.c_str(), "vomra-tarn", _client_id.c_str()}));
}

// With the lock held.
void NsmServer::send(const char *path, lo_message m)
{
    // Frees the message even when there is no client to send it to, so callers always hand it
    // over.
    if (_has_client) _socket->send(_client, path, m);
    lo_message_free(m);
}

// Without the lock: the replies to a storm of saves must find the
// receiving thread free.
bool NsmServer::client(OscAddress &to) const
{
    std::lock_guard<std::mutex> g(_lock);
    to = _client;
    return _has_client;
}

void NsmServer::send_open()
{
    send_open(_path, _client_id);
}

void NsmServer::send_open(const std::string &path, const std::string &client_id)
{
    // Called from the test's thread, so it takes the lock that send() relies on.
    std::lock_guard<std::mutex> g(_lock);
    send("/nsm/client/open", strings({path.c_str(), "vomra-tarn", client_id.c_str()}));
}

void NsmServer::reply_announce()
{
    std::lock_guard<std::mutex> g(_lock);
    send("/reply", strings({"/nsm/server/announce", "Howdy", "vt-nsm", ":server-control:"}));
}

void NsmServer::save(int n)
{
    OscAddress to;
    if (!client(to)) return;
    lo_message m = lo_message_new();
    // One message sent n times, each send on its own; save_bundle puts its n saves into a single
    // send.
    for (int i = 0; i < n; i++) _socket->send(to, "/nsm/client/save", m);
    lo_message_free(m);
}

void NsmServer::show_gui(bool show)
{
    OscAddress to;
    if (!client(to)) return;
    lo_message m = lo_message_new();
    _socket->send(to, show ? "/nsm/client/show_optional_gui" : "/nsm/client/hide_optional_gui",
                  m);
    lo_message_free(m);
}

void NsmServer::save_bundle(int n)
{
    OscAddress to;
    if (!client(to)) return;
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    // Each entry gets a message of its own, which the recursive free releases together with the
    // bundle.
    for (int i = 0; i < n; i++) lo_bundle_add_message(b, "/nsm/client/save", lo_message_new());
    _socket->send(to, b);
    lo_bundle_free_recursive(b);
}

void NsmServer::aim_at(const NsmServer &other)
{
    // Taking both locks in one step avoids a deadlock when two servers aim at each other; the
    // guards then only release them. The other server must not be this one, whose lock would be
    // taken twice.
    std::lock(_lock, other._lock);
    std::lock_guard<std::mutex> a(_lock, std::adopt_lock), b(other._lock, std::adopt_lock);
    _client = other._client;
    // From here on this server sends to the other's client and leaves a new announce unanswered.
    // If the other has no client, this one forgets its own.
    _has_client = other._has_client;
}

int NsmServer::client_port() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _has_client ? _client.port() : 0;
}

std::vector<std::string> NsmServer::messages() const
{
    // Returns a copy, so the caller can read it while the receiving thread adds more.
    std::lock_guard<std::mutex> g(_lock);
    return _messages;
}

int NsmServer::count(const std::string &head) const
{
    return count_starting(messages(), head, text);
}

std::string NsmServer::wait_message(const std::string &head, int n, double timeout_ms) const
{
    std::unique_lock<std::mutex> g(_lock);
    const std::string *found = nullptr;
    // Each check counts from the first message, so one that came before the call is found at once.
    // With n = 2 and head /reply it waits for the second text beginning so.
    _changed.wait_for(g, std::chrono::duration<double, std::milli>(timeout_ms),
                      [&] { return (found = nth_starting(_messages, head, n, text)) != nullptr; });
    // The pointer leads into _messages and holds only under the lock, so the text is copied before
    // the lock goes. A timeout gives an empty string.
    return found ? *found : std::string();
}

}  // namespace vt

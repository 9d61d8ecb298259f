// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/nsmserver.h"

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <sstream>

namespace vt {

namespace {

// OSC packs its arguments on 4-byte boundaries, under lo_arg's alignment:
// they are read as bytes, not through the union.
std::string text_of(const char *path, const char *types, lo_arg **argv, int argc)
{
    std::ostringstream s;
    s << path;
    for (int i = 0; i < argc; i++) {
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

bool starts(const std::string &s, const std::string &head)
{
    return s.compare(0, head.size(), head) == 0;
}

}  // namespace

NsmServer::NsmServer(Answer answer, const std::string &path, const std::string &client_id)
    : _answer(answer), _path(path), _client_id(client_id)
{
    _thread = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
    if (!_thread) return;
    lo_server_thread_add_method(_thread, nullptr, nullptr, on_message, this);
    lo_server_thread_start(_thread);
}

NsmServer::~NsmServer()
{
    if (_thread) {
        lo_server_thread_stop(_thread);
        lo_server_thread_free(_thread);
    }
    if (_client) lo_address_free(_client);
}

std::string NsmServer::url() const
{
    if (!_thread) return "";
    return "osc.udp://127.0.0.1:" + std::to_string(lo_server_thread_get_port(_thread)) + "/";
}

int NsmServer::on_message(const char *path, const char *types, lo_arg **argv, int argc,
                          lo_message m, void *self)
{
    NsmServer *s = static_cast<NsmServer *>(self);
    lo_server server = lo_server_thread_get_server(s->_thread);
    std::lock_guard<std::mutex> g(s->_lock);
    s->_messages.push_back(text_of(path, types, argv, argc));
    s->_changed.notify_all();
    if (strcmp(path, "/nsm/server/announce") || s->_client) return 0;
    lo_address from = lo_message_get_source(m);
    s->_client = lo_address_new(lo_address_get_hostname(from), lo_address_get_port(from));
    if (s->_answer == REFUSE)
        lo_send_from(s->_client, server, LO_TT_IMMEDIATE, "/error", "sis",
                     "/nsm/server/announce", -3, "blacklisted for the test");
    if (s->_answer != OPEN && s->_answer != LATER) return 0;
    lo_send_from(s->_client, server, LO_TT_IMMEDIATE, "/reply", "ssss", "/nsm/server/announce",
                 "Howdy", "vt-nsm", ":server-control:");
    if (s->_answer == OPEN) s->open_locked();
    return 0;
}

void NsmServer::open_locked()
{
    lo_send_from(_client, lo_server_thread_get_server(_thread), LO_TT_IMMEDIATE,
                 "/nsm/client/open", "sss", _path.c_str(), "vomra-tarn", _client_id.c_str());
}

void NsmServer::send_open()
{
    std::lock_guard<std::mutex> g(_lock);
    if (_client) open_locked();
}

std::vector<std::string> NsmServer::messages() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _messages;
}

int NsmServer::count(const std::string &head) const
{
    int n = 0;
    for (const std::string &m : messages()) n += starts(m, head);
    return n;
}

std::string NsmServer::wait_message(const std::string &head, int n, double timeout_ms) const
{
    std::unique_lock<std::mutex> g(_lock);
    std::string found;
    auto seen = [&] {
        int k = 0;
        for (const std::string &m : _messages)
            if (starts(m, head) && ++k == n) {
                found = m;
                return true;
            }
        return false;
    };
    _changed.wait_for(g, std::chrono::duration<double, std::milli>(timeout_ms), seen);
    return found;
}

void NsmServer::send_bare(const char *path)
{
    std::lock_guard<std::mutex> g(_lock);
    if (_client)
        lo_send_from(_client, lo_server_thread_get_server(_thread), LO_TT_IMMEDIATE, path, "");
}

void NsmServer::save()
{
    send_bare("/nsm/client/save");
}

void NsmServer::show_gui(bool show)
{
    send_bare(show ? "/nsm/client/show_optional_gui" : "/nsm/client/hide_optional_gui");
}

}  // namespace vt

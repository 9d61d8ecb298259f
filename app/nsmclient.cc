// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/nsmclient.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/outside.h"

namespace {

const char *const CAPABILITIES = ":dirty:";
const char *const CAPABILITIES_WITH_GUI = ":dirty:optional-gui:";
const int OPEN_WAIT_MS = 60000;
// Datagrams taken at a time: a storm of them still leaves the window its
// turn.
const int TAKE_MAX = 1024;
// The answer to an open after the first one. A general error: the program
// can never do it, now or later.
const int CANNOT_SWITCH = -1;
const char *const CANNOT_SWITCH_WHY =
    "Can't switch sessions (no :switch: capability): staying in the one opened first";

double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// OSC packs strings on 4-byte boundaries, under lo_arg's alignment: they
// are taken as the bytes they are, not through the union.
const char *text(lo_arg *a)
{
    return reinterpret_cast<const char *>(a);
}

// Where an OSC URL over UDP points, or nothing.
std::vector<OscAddress> resolve_url(const char *url)
{
    std::vector<OscAddress> found;
    if (lo_url_get_protocol_id(url) != LO_UDP) return found;
    char *host = lo_url_get_hostname(url);
    char *port = lo_url_get_port(url);
    found = resolve_udp(host, port);
    free(host);
    free(port);
    return found;
}

// Waits up to ms for a datagram on socket; true, at once, if stop_fd
// (unless -1) becomes readable first.
bool stop_came(const OscSocket &socket, int stop_fd, int ms)
{
    struct pollfd p[2] = {{socket.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    poll(p, stop_fd >= 0 ? 2 : 1, ms);
    return stop_fd >= 0 && (p[1].revents & POLLIN);
}

}  // namespace

NsmClient *NsmClient::join(const char *url, const char *app_name, const char *exe, int wait_ms,
                           bool optional_gui, int stop_fd)
{
    std::vector<OscAddress> server = resolve_url(url);
    OscAddress at;
    bool local = false;
    if (server.empty() || !listen_address(server[0], at, local)) {
        fprintf(stderr, "NSM_URL \"%s\" is no session manager's address: running without one.\n",
                printable(url).c_str());
        return nullptr;
    }
    OscSocket *socket = OscSocket::open(at);
    if (!socket) {
        fprintf(stderr, "Can't open a socket for the session manager (%s): running without it.\n",
                strerror(errno));
        return nullptr;
    }
    // A server on this host that listens on all its addresses answers a
    // client on the loopback address from the loopback address.
    if (local) server.push_back(socket->address().with_port(server[0].port()));
    NsmClient *c = new NsmClient(socket, server);
    lo_message m = lo_message_new();
    lo_message_add_string(m, app_name);
    lo_message_add_string(m, optional_gui ? CAPABILITIES_WITH_GUI : CAPABILITIES);
    lo_message_add_string(m, exe);
    lo_message_add_int32(m, 1);
    lo_message_add_int32(m, 1);
    lo_message_add_int32(m, (int) getpid());
    c->send("/nsm/server/announce", m);
    // A server that has answered is there: it may take as long as nsmd
    // gives its clients for their replies before it sends open.
    double end = now_ms() + wait_ms;
    bool answered = false;
    while (!c->_opened && c->_refusal.empty()) {
        if (c->_announced && !answered) {
            answered = true;
            end = now_ms() + OPEN_WAIT_MS;
        }
        int left = (int) (end - now_ms());
        if (left <= 0) break;
        if (stop_came(*c->_socket, stop_fd, left)) {
            delete c;
            return nullptr;
        }
        c->take(TAKE_MAX);
    }
    if (c->_opened) return c;
    if (!c->_refusal.empty())
        fprintf(stderr, "The session manager turned the program away (%s): running without it.\n",
                c->_refusal.c_str());
    else
        fprintf(stderr, "No answer from the session manager at \"%s\": running without it.\n",
                printable(url).c_str());
    delete c;
    return nullptr;
}

NsmClient::NsmClient(OscSocket *socket, const std::vector<OscAddress> &server)
    : _socket(socket), _server(server)
{
}

NsmClient::~NsmClient()
{
    delete _socket;
}

// Only the session manager's own socket may steer the program; other
// packets to this port are dropped unread.
bool NsmClient::from_server(const OscAddress &from) const
{
    return std::find(_server.begin(), _server.end(), from) != _server.end();
}

void NsmClient::take(int max)
{
    int taken = _socket->take(
        max, [this](const OscAddress &from) { return from_server(from); },
        [this](const char *path, lo_message m, const OscAddress &) { on_message(path, m); });
    // Once the storm has been read, in one line rather than one a take. A
    // full take may have been the storm's last: then nothing more comes to
    // report it later.
    if (taken == max && _socket->wait(0)) return;
    if (unsigned n = _socket->lost())
        fprintf(stderr,
                "Lost %u messages on the session socket (they came too fast): saves among them get "
                "no answer.\n",
                n);
}

void NsmClient::on_message(const char *path, lo_message m)
{
    const char *types = lo_message_get_types(m);
    lo_arg **argv = lo_message_get_argv(m);
    const int argc = lo_message_get_argc(m);
    if (!strcmp(path, "/reply")) {
        if (argc >= 1 && types[0] == 's' && !strcmp(text(argv[0]), "/nsm/server/announce"))
            _announced = true;
    } else if (!strcmp(path, "/error")) {
        if (argc >= 3 && !strncmp(types, "sis", 3) && !strcmp(text(argv[0]), "/nsm/server/announce")
            && !_opened) {
            // Shown on a terminal: short, and nothing it would take as a command.
            _refusal = printable(text(argv[2]));
            if (_refusal.empty()) _refusal = "no reason given";
        }
    } else if (!strcmp(path, "/nsm/client/open") && !strcmp(types, "sss")) {
        on_open(m);
    } else if (!strcmp(path, "/nsm/client/save") && !*types) {
        if (_opened) _saves_asked++;
    } else if (!strcmp(path, "/nsm/client/show_optional_gui") && !*types) {
        if (_opened) _gui_request = 1;
    } else if (!strcmp(path, "/nsm/client/hide_optional_gui") && !*types) {
        if (_opened) _gui_request = 0;
    }
}

// Without :switch: open comes once; a later one is refused, and the
// session stays as it is.
void NsmClient::on_open(lo_message m)
{
    if (!_announced) return;
    if (_opened) {
        lo_message e = lo_message_new();
        lo_message_add_string(e, "/nsm/client/open");
        lo_message_add_int32(e, CANNOT_SWITCH);
        lo_message_add_string(e, CANNOT_SWITCH_WHY);
        send("/error", e);
        return;
    }
    lo_arg **argv = lo_message_get_argv(m);
    _path = text(argv[0]);
    _client_id = text(argv[2]);
    _opened = !_path.empty() && !_client_id.empty();
}

// Every message goes out from the one socket: the server tells its
// clients apart by where they send from.
void NsmClient::send(const char *path, lo_message m)
{
    _socket->send(_server[0], path, m);
    lo_message_free(m);
}

void NsmClient::reply_open(const char *message)
{
    lo_message m = lo_message_new();
    lo_message_add_string(m, "/nsm/client/open");
    lo_message_add_string(m, message);
    send("/reply", m);
}

int NsmClient::take_saves()
{
    take(TAKE_MAX);
    int n = _saves_asked;
    _saves_asked = 0;
    return n;
}

void NsmClient::reply_save(bool ok, const char *message)
{
    lo_message m = lo_message_new();
    lo_message_add_string(m, "/nsm/client/save");
    if (!ok) lo_message_add_int32(m, -1);
    lo_message_add_string(m, message);
    send(ok ? "/reply" : "/error", m);
}

void NsmClient::set_dirty(bool dirty)
{
    send(dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", lo_message_new());
}

int NsmClient::take_gui_request()
{
    int r = _gui_request;
    _gui_request = -1;
    return r;
}

void NsmClient::report_gui(bool shown)
{
    send(shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", lo_message_new());
}

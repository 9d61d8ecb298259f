// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/nsmclient.h"

#include <ctype.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *const CAPABILITIES = ":dirty:";
const int OPEN_WAIT_MS = 60000;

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

// liblo would print its own complaints; the program says what it means.
void quiet(int, const char *, const char *) {}

// Takes in one packet if one comes within ms; false, at once, if stop_fd
// becomes readable first.
bool receive(lo_server own, int stop_fd, int ms)
{
    struct pollfd p[2] = {{lo_server_get_socket_fd(own), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(p, stop_fd >= 0 ? 2 : 1, ms);
    if (stop_fd >= 0 && (p[1].revents & POLLIN)) return false;
    if (n > 0) lo_server_recv_noblock(own, 0);
    return true;
}

}  // namespace

NsmClient *NsmClient::join(const char *url, const char *app_name, const char *exe, int wait_ms,
                           int stop_fd)
{
    lo_address server = lo_address_new_from_url(url);
    lo_server own = server ? lo_server_new_with_proto(nullptr, lo_address_get_protocol(server), quiet)
                           : nullptr;
    if (!own) {
        fprintf(stderr, "NSM_URL \"%s\" is no session manager's address: running without one.\n",
                url);
        if (server) lo_address_free(server);
        return nullptr;
    }
    NsmClient *c = new NsmClient(server, own);
    // Every message goes out from the one socket: the server tells its
    // clients apart by where they send from.
    lo_send_from(server, own, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii", app_name,
                 CAPABILITIES, exe, 1, 1, (int) getpid());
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
        if (!receive(own, stop_fd, left)) {
            delete c;
            return nullptr;
        }
    }
    if (c->_opened) return c;
    if (!c->_refusal.empty())
        fprintf(stderr, "The session manager turned the program away (%s): running without it.\n",
                c->_refusal.c_str());
    else
        fprintf(stderr, "No answer from the session manager at \"%s\": running without it.\n",
                url);
    delete c;
    return nullptr;
}

NsmClient::NsmClient(lo_address server, lo_server own) : _server(server), _own(own)
{
    lo_server_add_method(own, "/reply", nullptr, on_reply, this);
    lo_server_add_method(own, "/error", nullptr, on_error, this);
    lo_server_add_method(own, "/nsm/client/open", "sss", on_open, this);
    lo_server_add_method(own, "/nsm/client/save", "", on_save, this);
}

NsmClient::~NsmClient()
{
    lo_server_free(_own);
    lo_address_free(_server);
}

// Only the session manager's own socket may steer the program; other
// packets to this port are dropped.
bool NsmClient::from_server(lo_message m) const
{
    lo_address from = lo_message_get_source(m);
    const char *port = from ? lo_address_get_port(from) : nullptr;
    const char *want = lo_address_get_port(_server);
    return port && want && !strcmp(port, want);
}

int NsmClient::on_reply(const char *, const char *types, lo_arg **argv, int argc, lo_message m,
                        void *self)
{
    NsmClient *c = static_cast<NsmClient *>(self);
    if (!c->from_server(m) || argc < 1 || types[0] != 's') return 0;
    if (!strcmp(text(argv[0]), "/nsm/server/announce")) c->_announced = true;
    return 0;
}

int NsmClient::on_error(const char *, const char *types, lo_arg **argv, int argc, lo_message m,
                        void *self)
{
    NsmClient *c = static_cast<NsmClient *>(self);
    if (!c->from_server(m) || argc < 3 || strncmp(types, "sis", 3)) return 0;
    if (!strcmp(text(argv[0]), "/nsm/server/announce") && !c->_opened) {
        // Shown on a terminal: short, and nothing it would take as a command.
        c->_refusal = std::string(text(argv[2])).substr(0, 80);
        for (char &ch : c->_refusal)
            if (!isprint((unsigned char) ch)) ch = '?';
        if (c->_refusal.empty()) c->_refusal = "no reason given";
    }
    return 0;
}

// Without :switch: open comes once; a later one is not taken.
int NsmClient::on_open(const char *, const char *, lo_arg **argv, int, lo_message m, void *self)
{
    NsmClient *c = static_cast<NsmClient *>(self);
    if (!c->from_server(m) || !c->_announced || c->_opened) return 0;
    c->_path = text(argv[0]);
    c->_client_id = text(argv[2]);
    c->_opened = !c->_path.empty() && !c->_client_id.empty();
    return 0;
}

int NsmClient::on_save(const char *, const char *, lo_arg **, int, lo_message m, void *self)
{
    NsmClient *c = static_cast<NsmClient *>(self);
    if (c->from_server(m) && c->_opened) c->_save_asked = true;
    return 0;
}

void NsmClient::reply_open(const char *message)
{
    lo_send_from(_server, _own, LO_TT_IMMEDIATE, "/reply", "ss", "/nsm/client/open", message);
}

bool NsmClient::poll_save()
{
    while (lo_server_recv_noblock(_own, 0) > 0) {
    }
    bool asked = _save_asked;
    _save_asked = false;
    return asked;
}

void NsmClient::reply_save(bool ok, const char *message)
{
    if (ok)
        lo_send_from(_server, _own, LO_TT_IMMEDIATE, "/reply", "ss", "/nsm/client/save", message);
    else
        lo_send_from(_server, _own, LO_TT_IMMEDIATE, "/error", "sis", "/nsm/client/save", -1,
                     message);
}

void NsmClient::set_dirty(bool dirty)
{
    lo_send_from(_server, _own, LO_TT_IMMEDIATE,
                 dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", "");
}

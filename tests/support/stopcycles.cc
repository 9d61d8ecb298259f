// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/stopcycles.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace vt {

namespace {

int port_count(jack_client_t *c, const std::string &client)
{
    const char **p = jack_get_ports(c, ("^" + client + ":").c_str(), nullptr, 0);
    int n = 0;
    while (p && p[n]) n++;
    jack_free(p);
    return n;
}

// A client that links and unlinks two ports of its own, from a thread of
// the test's while the program starts. It has no process callback:
// PipeWire's libjack (0.3.65) has crashed in jack_port_get_buffer while the
// client's own ports were being linked.
class Churner
{
public:
    explicit Churner(const std::string &server)
    {
        jack_status_t status;
        _client = jack_client_open("vtchurn", (jack_options_t) (JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (!_client) return;
        jack_port_register(_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_port_register(_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (jack_activate(_client) != 0) {
            jack_client_close(_client);
            _client = nullptr;
            return;
        }
        _out = std::string(jack_get_client_name(_client)) + ":out";
        _in = std::string(jack_get_client_name(_client)) + ":in";
    }
    ~Churner()
    {
        if (!_client) return;
        jack_deactivate(_client);
        jack_client_close(_client);
    }
    bool ok() const { return _client != nullptr; }
    // Until *done is true.
    void churn(const std::atomic<bool> *done)
    {
        while (!done->load()) {
            jack_connect(_client, _out.c_str(), _in.c_str());
            jack_disconnect(_client, _out.c_str(), _in.c_str());
        }
    }

private:
    jack_client_t *_client = nullptr;
    std::string _out, _in;
};

// One cycle; false after a failure. The churner is a client of its own: a
// libjack client is not to be used by two threads at once.
bool one_cycle(const Xvfb &xvfb, const StopLaunch &launch, Churner &churner, JackPeer &peer,
               StopCycles &run)
{
    const std::string name = "stop" + unique_tag();
    std::atomic<bool> up{false};
    std::thread churn([&] { churner.churn(&up); });
    const std::string play = peer.name() + ":play_1", rec = peer.name() + ":rec_1";
    std::vector<std::string> argv = launch.prefix;
    argv.push_back(program_path());
    argv.insert(argv.end(), {"-name", name});
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    env.push_back("DISPLAY=" + xvfb.display());
    Proc prog(argv, env);
    bool started = await_window(xvfb.conn(), name) != None && prog.wait_catches(SIGTERM) &&
                   wait_for([&] { return port_count(peer.client(), name) == 2; });
    up.store(true);
    churn.join();
    if (!started) {
        ADD_FAILURE() << "the program did not come up:\n" << prog.err();
        return false;
    }
    // A program whose JACK thread hangs cannot take part in a link either.
    if (!peer.connect_to(name) || !wait_for(launch.links_active)) {
        ADD_FAILURE() << "the peer could not link to the program:";
        describe_process(prog.pid());
        return false;
    }
    jack_disconnect(peer.client(), play.c_str(), (name + ":in_1").c_str());
    jack_disconnect(peer.client(), (name + ":out_1").c_str(), rec.c_str());
    const double t0 = now_ms();
    prog.signal(SIGTERM);
    const int status = prog.wait();
    const double took = now_ms() - t0;
    if (status == -1) {
        ADD_FAILURE() << "the stop did not end:";
        describe_process(prog.pid());
        return false;
    }
    if (status != 0) {
        ADD_FAILURE() << "the stop ended with status " << status << ":\n" << prog.err();
        return false;
    }
    run.stopped++;
    if (took > run.slowest_ms) run.slowest_ms = took;
    return true;
}

}  // namespace

StopCycles run_stop_cycles(const Xvfb &xvfb, const StopLaunch &launch, int cycles)
{
    StopCycles run;
    Churner churner(launch.server);
    JackPeer peer(launch.server, 1, "vtstop");
    if (!churner.ok() || !peer.client()) {
        ADD_FAILURE() << "no JACK clients for the test on " << launch.server;
        return run;
    }
    for (int i = 0; i < cycles; i++) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        if (!one_cycle(xvfb, launch, churner, peer, run)) break;
    }
    return run;
}

}  // namespace vt

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/stopcycles.h"

#include <signal.h>
#include <stdio.h>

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

// The churning client (tests/support/churn.cc), told to start or stop; it
// has answered when its output ends with the answer. One that has crashed
// on its own has done its part: only a live one is waited for.
bool tell(Proc &churn, char cmd, const std::string &answer)
{
    const std::string before = churn.out();
    if (!churn.write_stdin(std::string(1, cmd))) return !churn.running();
    return wait_for([&] {
        const std::string now = churn.out();
        return !churn.running() ||
               (now.size() > before.size() &&
                now.compare(now.size() - answer.size(), answer.size(), answer) == 0);
    });
}

// One cycle; false after a failure.
bool one_cycle(const Xvfb &xvfb, const StopLaunch &launch, Proc &churn, JackPeer &peer,
               StopCycles &run)
{
    const std::string name = "stop" + unique_tag();
    if (!tell(churn, 'g', "go\n")) {
        ADD_FAILURE() << "the churning client does not answer:\n" << churn.err();
        return false;
    }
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
    // Still, so that it does not count among the links below.
    if (!tell(churn, 's', "still\n")) {
        ADD_FAILURE() << "the churning client does not answer:\n" << churn.err();
        return false;
    }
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
    JackPeer peer(launch.server, 1, "vtstop");
    if (!peer.client()) return run;
    std::vector<std::string> churn_argv = launch.prefix;
    churn_argv.insert(churn_argv.end(), {VT_CHURN, launch.server});
    Proc churn(churn_argv, launch.env, Proc::PipedStdin());
    for (int i = 0; i < cycles; i++) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        if (!one_cycle(xvfb, launch, churn, peer, run)) break;
    }
    churn.close_stdin();
    churn.wait();
    printf("[ stops ] %d of %d on %s, the slowest %.0f ms\n", run.stopped, cycles,
           launch.server.c_str(), run.slowest_ms);
    return run;
}

}  // namespace vt

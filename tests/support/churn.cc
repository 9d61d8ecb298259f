// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A JACK client that links and unlinks two ports of its own over and over
// while told to: every change of the graph makes the server call the other
// clients' latency callbacks.
//   vt_churn SERVER
// It reads one letter a command from its standard input: 'g' starts the
// churn, 's' stops it; it answers each on its standard output once done
// ("go\n", "still\n"). It ends at the end of its input.
// A process of its own: PipeWire's libjack (0.3.65) has crashed in the
// process thread of a client whose own ports were being linked.

#include <jack/jack.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

// The next command: 0 if none has come, EOF at the end of the input.
static int command(bool wait)
{
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, wait ? -1 : 0) <= 0) return 0;
    char c;
    return read(0, &c, 1) == 1 ? c : EOF;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vt_churn SERVER\n");
        return 2;
    }
    jack_status_t status;
    jack_client_t *c = jack_client_open("vtchurn", (jack_options_t) (JackNoStartServer | JackServerName),
                                        &status, argv[1]);
    if (!c) return 1;
    jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_port_register(c, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (jack_activate(c) != 0) return 1;
    const std::string me = jack_get_client_name(c);
    const std::string out = me + ":out", in = me + ":in";
    bool churning = false;
    for (;;) {
        const int cmd = command(!churning);
        if (cmd == EOF) break;
        if (cmd == 'g' || cmd == 's') {
            churning = cmd == 'g';
            printf(churning ? "go\n" : "still\n");
            fflush(stdout);
        }
        if (churning) {
            jack_connect(c, out.c_str(), in.c_str());
            jack_disconnect(c, out.c_str(), in.c_str());
        }
    }
    jack_deactivate(c);
    jack_client_close(c);
    return 0;
}

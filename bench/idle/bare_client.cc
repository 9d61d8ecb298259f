// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The least a JACK client with the program's ports can cost: "in_%d" and
// "out_%d", a memcpy from each input to its output, memory locked after
// start-up as the program locks it. The idle benchmark runs it beside the
// program on the same server.
//
//   vomra-bare-client SERVER NAME CHANNELS

#include <jack/jack.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace {

const int MAX_CHANNELS = 16;
jack_port_t *in_ports[MAX_CHANNELS], *out_ports[MAX_CHANNELS];
int nchan = 0;

int process(jack_nframes_t n, void *)
{
    for (int c = 0; c < nchan; c++) {
        const void *src = jack_port_get_buffer(in_ports[c], n);
        void *dst = jack_port_get_buffer(out_ports[c], n);
        memcpy(dst, src, n * sizeof(jack_default_audio_sample_t));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s SERVER NAME CHANNELS\n", argv[0]);
        return 2;
    }
    nchan = atoi(argv[3]);
    if (nchan < 1 || nchan > MAX_CHANNELS) return 2;
    jack_status_t st;
    jack_client_t *c = jack_client_open(argv[2], (jack_options_t) (JackNoStartServer | JackServerName),
                                        &st, argv[1]);
    if (!c) {
        fprintf(stderr, "bare client: no JACK server\n");
        return 1;
    }
    for (int i = 0; i < nchan; i++) {
        char name[16];
        snprintf(name, sizeof name, "in_%d", i + 1);
        in_ports[i] = jack_port_register(c, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        snprintf(name, sizeof name, "out_%d", i + 1);
        out_ports[i] = jack_port_register(c, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!in_ports[i] || !out_ports[i]) return 1;
    }
    jack_set_process_callback(c, process, nullptr);
    if (jack_activate(c)) return 1;
    if (mlockall(MCL_CURRENT | MCL_FUTURE)) fprintf(stderr, "bare client: memory lock failed\n");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    jack_deactivate(c);
    jack_client_close(c);
    return 0;
}

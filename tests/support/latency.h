// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's latency as JACK reports it, seen between two test clients
// that claim latencies of their own: a source whose output has a capture
// latency, and a sink whose input has a playback latency.

#ifndef VOMRA_TESTS_LATENCY_H
#define VOMRA_TESTS_LATENCY_H

#include <jack/jack.h>

#include <string>

#include "tests/support/support.h"

namespace vt {

class LatencyEnds
{
public:
    // On the server, "vtsource:out" with capture latency capture and
    // "vtsink:in" with playback latency playback.
    LatencyEnds(const std::string &server, jack_latency_range_t capture,
                jack_latency_range_t playback);
    ~LatencyEnds();
    bool ok() const { return _source && _sink; }
    // vtsource:out -> in_1 of the client, out_<channels> -> vtsink:in.
    bool connect(const std::string &client, int channels);
    // Waits until every in_i of the client has the sink's playback range
    // plus delay and every out_i the source's capture range plus delay;
    // "" then, or what the ports have.
    std::string wait_delay_added(const std::string &client, int channels, unsigned delay);

private:
    static void on_latency(jack_latency_callback_mode_t mode, void *self);
    jack_client_t *_source = nullptr, *_sink = nullptr;
    jack_port_t *_out = nullptr, *_in = nullptr;
    jack_latency_range_t _capture, _playback;
};

}  // namespace vt

#endif

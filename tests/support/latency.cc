// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/latency.h"

#include <sstream>

namespace vt {

namespace {

// Puts two JACK clients around the program under test, one feeding its first input and one fed by
// its last output, and checks the latency ranges its ports then show. The constructor opens both
// clients, registers their ports, sets the callbacks, activates and claims the two ranges; connect
// links the ends to the program, and wait_delay_added compares each port with the far end's range
// plus the delay. The latency callback claims the same stored ranges again, so the ends keep their
// values when the graph changes.
jack_client_t *open_client(const std::string &server, const char *name)
{
    jack_status_t status;
    return jack_client_open(name, (jack_options_t) (JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

std::string text(const jack_latency_range_t &r)
{
    return "[" + std::to_string(r.min) + " " + std::to_string(r.max) + "]";
}

}  // namespace

LatencyEnds::LatencyEnds(const std::string &server, jack_latency_range_t capture,
                         jack_latency_range_t playback)
    : _capture(capture), _playback(playback)
{
    _source = open_client(server, "vtsource");
    _sink = open_client(server, "vtsink");
    // With either client missing the ports stay null and ok() is false; the destructor still
    // closes the one that did open.
    if (!ok()) return;
    _out = jack_port_register(_source, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    _in = jack_port_register(_sink, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // JACK takes callbacks only before jack_activate. They keep this pointer, so the object must
    // stay at its address until both clients are closed.
    jack_set_latency_callback(_source, on_latency, this);
    jack_set_latency_callback(_sink, on_latency, this);
    // jackd leaves a client without a process callback out of the
    // latency rounds.
    auto idle = [](jack_nframes_t, void *) { return 0; };
    jack_set_process_callback(_source, idle, nullptr);
    jack_set_process_callback(_sink, idle, nullptr);
    if (jack_activate(_source) || jack_activate(_sink)) ADD_FAILURE() << "cannot activate";
    // Set once from here, and not by jack_recompute_total_latencies: what
    // that queues, PipeWire's libjack may run inside a later latency
    // callback, where it hangs or crashes (see audio/latencysetter.h).
    jack_port_set_latency_range(_out, JackCaptureLatency, &_capture);
    jack_port_set_latency_range(_in, JackPlaybackLatency, &_playback);
}

LatencyEnds::~LatencyEnds()
{
    if (_source) jack_client_close(_source);
    if (_sink) jack_client_close(_sink);
}

// A port at an end of the graph says what lies beyond it, as a sound
// card's ports do.
void LatencyEnds::on_latency(jack_latency_callback_mode_t mode, void *self)
{
    LatencyEnds *e = static_cast<LatencyEnds *>(self);
    // Both clients share this callback, so it goes by the mode and not by the client.
    if (mode == JackCaptureLatency && e->_out)
        jack_port_set_latency_range(e->_out, mode, &e->_capture);
    if (mode == JackPlaybackLatency && e->_in)
        jack_port_set_latency_range(e->_in, mode, &e->_playback);
}

bool LatencyEnds::connect(const std::string &client, int channels)
{
    return ok() &&
           jack_connect(_source, "vtsource:out", (client + ":in_1").c_str()) == 0 &&
           jack_connect(_sink, (client + ":out_" + std::to_string(channels)).c_str(),
                        "vtsink:in") == 0;
}

std::string LatencyEnds::wait_delay_added(const std::string &client, int channels,
                                          unsigned delay)
{
    // Playback latency adds up against the flow of sound, capture latency along it. A sink
    // claiming 100 to 200 with a delay of 64 makes every input want 164 to 264.
    const jack_latency_range_t want_in = {_playback.min + delay, _playback.max + delay};
    const jack_latency_range_t want_out = {_capture.min + delay, _capture.max + delay};
    std::string seen;
    auto as_wanted = [&] {
        std::ostringstream s;
        bool all = true;
        for (int i = 1; i <= channels; i++) {
            for (bool in : {true, false}) {
                std::string name = client + (in ? ":in_" : ":out_") + std::to_string(i);
                jack_port_t *p = jack_port_by_name(_source, name.c_str());
                jack_latency_range_t r = {0, 0};
                if (p) jack_port_get_latency_range(p, in ? JackPlaybackLatency : JackCaptureLatency, &r);
                const jack_latency_range_t &w = in ? want_in : want_out;
                // A port that does not exist fails the check and is listed as [0 0].
                all = all && p && r.min == w.min && r.max == w.max;
                s << name << (in ? " playback " : " capture ") << text(r) << " (want " << text(w)
                  << ") ";
            }
        }
        // Replaced on each call, so a failure reports the last look alone.
        seen = s.str();
        return all;
    };
    return wait_for(as_wanted) ? "" : seen;
}

}  // namespace vt

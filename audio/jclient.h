// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's JACK client: ports, the ramped input gain and the limiter.

#ifndef VOMRA_AUDIO_JCLIENT_H
#define VOMRA_AUDIO_JCLIENT_H

#include <jack/jack.h>
#include <stdint.h>

#include <atomic>

#include "audio/events.h"
#include "audio/latencysetter.h"
#include "engine/gainramp.h"
#include "engine/tarnex.h"
#include "platform/quillo.h"

// The settings the client processes with from its first sample on, until
// the main window changes them.
struct JclientSettings
{
    float gain_db = 0.0f;
    float threshold_db = 0.0f;
    float release_s = 0.01f;
    bool true_peak = false;  // the limiter's mode, for the whole run
    bool auto_release = false;  // the limiter's automatic release
};

class Jclient : public A_thread
{
public:
    // jackd's libjack copies a server name into buffers of 257 bytes
    // (JACK_SERVER_NAME_SIZE and its end) without looking at its length: a
    // longer one overruns its stack.
    enum { MAX_CHANNELS = 16, MIN_RATE = 8000, MAX_SERVER_NAME = 256 };

    // Whether libjack can be given the server name; null stands for the
    // one it takes by itself, $JACK_DEFAULT_SERVER.
    static bool takes_server_name(const char *server_name);

    // Returns only with the client running; ends the process with status 1
    // when the server cannot be reached or the client cannot be activated.
    Jclient(const char *client_name, const char *server_name, int channels,
            const JclientSettings &start = JclientSettings());
    virtual ~Jclient();

    virtual void thread_body() override {}

    const char *client_name() const { return granted_name; }
    const JclientSettings &start_settings() const { return start; }
    Tarnex *limiter() { return &engine; }
    // Main thread: the input gain that the next ramp moves to.
    void set_gain_db(float db);

private:
    void connect_server(const char *client_name, const char *server_name);
    void disconnect_server();
    void register_ports();
    int on_process(jack_nframes_t nframes);
    void on_shutdown();
    void on_latency(jack_latency_callback_mode_t mode);
    void set_latency(jack_latency_callback_mode_t mode);

    static int process_entry(jack_nframes_t nframes, void *arg);
    static void shutdown_entry(void *arg);
    static void latency_entry(jack_latency_callback_mode_t mode, void *arg);
    static void set_latency_entry(jack_latency_callback_mode_t mode, void *arg);

    jack_client_t *handle;
    jack_port_t *input_ports[MAX_CHANNELS];
    jack_port_t *output_ports[MAX_CHANNELS];
    std::atomic<bool> processing;
    std::atomic<bool> server_gone;
    // The look-ahead delay in frames, 0 until the ports and the limiter are
    // in place: the latency callback runs on another thread from the start.
    std::atomic<int32_t> reported_delay;
    LatencySetter latency_setter;
    const char *granted_name;
    uint32_t rate;
    int32_t channels;
    Gainramp ramp;
    Tarnex engine;
    float *work[MAX_CHANNELS];  // input x gain, limited, then copied out
    float *work_buffer;
    JclientSettings start;
};

#endif

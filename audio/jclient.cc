// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "audio/jclient.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const PORT_TYPE = "32 bit float mono audio";

// Ends the program when JACK fails it while starting. A server that goes
// away during jack_client_open has been seen to leave the dynamic loader's
// lock held by one of libjack's threads, which were gone by then: exit()
// then waited for that lock for ever in the libraries' destructors.
// Nothing is written but stderr, so the destructors are skipped.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(nullptr);
    _exit(1);
}

// The first ramp starts from the start gain and so has nothing to do.
Jclient::Jclient(const char *client_name, const char *server_name, int nchan,
                 const JclientSettings &settings)
    : A_thread("Jclient"), handle(nullptr), processing(false), server_gone(false), reported_delay(0),
      latency_setter(set_latency_entry, this), granted_name(nullptr),
      rate(0), channels(nchan > MAX_CHANNELS ? MAX_CHANNELS : nchan), work_buffer(nullptr),
      start(settings)
{
    for (int i = 0; i < MAX_CHANNELS; i++) {
        input_ports[i] = output_ports[i] = nullptr;
        work[i] = nullptr;
    }
    connect_server(client_name, server_name);
}

Jclient::~Jclient()
{
    // Once the server has shut the client down, closing can wait for an
    // answer that never comes. Deactivating still stops libjack's process
    // thread, which may have been in the middle of a cycle when the server
    // went, before the limiter's buffers are freed.
    if (handle && !server_gone.load()) disconnect_server();
    else if (handle) jack_deactivate(handle);
    engine.teardown();
    delete[] work_buffer;
}

// Open (never starting a server), callbacks, activate, then everything that
// needs the running client. The process callback idles until the last step.
void Jclient::connect_server(const char *client_name, const char *server_name)
{
    int options = JackNoStartServer;
    if (server_name) options |= JackServerName;
    jack_status_t status;
    handle = jack_client_open(client_name, (jack_options_t) options, &status, server_name);
    if (!handle) {
        fail("Can't connect to JACK\n");
    }
    jack_set_process_callback(handle, process_entry, this);
    jack_on_shutdown(handle, shutdown_entry, this);
    // Callbacks can only be set before activation, and the latency
    // callback waits for the setter's thread.
    latency_setter.start();
    jack_set_latency_callback(handle, latency_entry, this);
    if (jack_activate(handle)) {
        fail("Can't activate JACK.\n");
    }
    granted_name = jack_get_client_name(handle);
    rate = jack_get_sample_rate(handle);
    // Below this the limiter's filters step past their target (the
    // detector's low-pass coefficient is 3140 / rate) and can grow without
    // bound: no output at all is safer than that.
    if (rate < MIN_RATE) {
        fail("Can't run at %u Hz: the sample rate must be %d Hz or more.\n", (unsigned) rate,
             (int) MIN_RATE);
    }
    ramp.setup(rate);
    ramp.reset(Gainramp::factor(start.gain_db));
    // A chunk never outlasts a ramp.
    const size_t ramp_length = (size_t) ramp.length();
    work_buffer = new float[(size_t) channels * ramp_length]();
    for (int i = 0; i < channels; i++) work[i] = work_buffer + (size_t) i * ramp_length;
    engine.setup(channels, (float) rate, start.threshold_db, start.release_s, start.true_peak);
    engine.set_auto_release(start.auto_release);
    register_ports();
    processing.store(true, std::memory_order_release);
    // Whatever mode the limiter was set up in, its delay is what the
    // signal is late by on its way through.
    reported_delay.store(engine.delay_len, std::memory_order_release);
    // The server may have asked before the delay was known: the ranges are
    // set once now. Not by jack_recompute_total_latencies, which PipeWire's
    // libjack queues as work that hangs its loop thread when it comes to
    // run inside a latency callback (see latencysetter.h).
    latency_setter.run(JackCaptureLatency);
    latency_setter.run(JackPlaybackLatency);
}

bool Jclient::takes_server_name(const char *server_name)
{
    const char *name = server_name ? server_name : getenv("JACK_DEFAULT_SERVER");
    return !name || strlen(name) <= MAX_SERVER_NAME;
}

void Jclient::register_ports()
{
    char name[16];
    for (int i = 0; i < channels; i++) {
        snprintf(name, sizeof(name), "in_%d", i + 1);
        input_ports[i] = jack_port_register(handle, name, PORT_TYPE, JackPortIsInput, 0);
        if (input_ports[i]) {
            snprintf(name, sizeof(name), "out_%d", i + 1);
            output_ports[i] = jack_port_register(handle, name, PORT_TYPE, JackPortIsOutput, 0);
        }
        // A channel without its ports cannot be limited; passing the rest
        // through unlimited would be worse than not starting. The usual
        // cause is a server that has just gone, and closing a client of a
        // dead server can wait for ever in libjack: leave without closing,
        // as the other start-up failures do; the process callback still
        // does nothing, since processing is not yet set.
        if (!input_ports[i] || !output_ports[i]) {
            fail("Can't register JACK port '%s'.\n", name);
        }
    }
}

void Jclient::disconnect_server()
{
    jack_deactivate(handle);
    jack_client_close(handle);
    handle = nullptr;
}

void Jclient::set_gain_db(float db)
{
    ramp.set_gain_db(db);
}

int Jclient::process_entry(jack_nframes_t nframes, void *arg)
{
    static_cast<Jclient *>(arg)->on_process(nframes);
    return 0;
}

void Jclient::shutdown_entry(void *arg)
{
    static_cast<Jclient *>(arg)->on_shutdown();
}

void Jclient::latency_entry(jack_latency_callback_mode_t mode, void *arg)
{
    static_cast<Jclient *>(arg)->on_latency(mode);
}

void Jclient::set_latency_entry(jack_latency_callback_mode_t mode, void *arg)
{
    static_cast<Jclient *>(arg)->set_latency(mode);
}

// JACK's thread: the ranges are set on the setter's, never on this one.
void Jclient::on_latency(jack_latency_callback_mode_t mode)
{
    latency_setter.run(mode);
}

// Capture latency flows from the inputs to the outputs, playback latency
// the other way; both gain the look-ahead delay on the way through.
void Jclient::set_latency(jack_latency_callback_mode_t mode)
{
    const jack_nframes_t delay = (jack_nframes_t) reported_delay.load(std::memory_order_acquire);
    if (delay == 0) return;
    jack_port_t *const *from = mode == JackCaptureLatency ? input_ports : output_ports;
    jack_port_t *const *to = mode == JackCaptureLatency ? output_ports : input_ports;
    jack_latency_range_t widest = {0, 0};
    for (int i = 0; i < channels; i++) {
        jack_latency_range_t r;
        jack_port_get_latency_range(from[i], mode, &r);
        if (i == 0 || r.min > widest.min) widest.min = r.min;
        if (i == 0 || r.max > widest.max) widest.max = r.max;
    }
    widest.min += delay;
    widest.max += delay;
    for (int i = 0; i < channels; i++) jack_port_set_latency_range(to[i], mode, &widest);
}

void Jclient::on_shutdown()
{
    server_gone.store(true);
    send_event(EVT_QUIT, 1);
}

int Jclient::on_process(jack_nframes_t nframes)
{
    if (!processing.load(std::memory_order_acquire)) return 0;
    float *in[MAX_CHANNELS];
    float *out[MAX_CHANNELS];
    for (int i = 0; i < channels; i++) {
        in[i] = (float *) jack_port_get_buffer(input_ports[i], nframes);
        out[i] = (float *) jack_port_get_buffer(output_ports[i], nframes);
    }
    if (nframes == 0) return 0;
    int remaining = (int) nframes;
    while (remaining > 0) {
        int k = ramp.next_chunk(remaining);
        // The limiter works on a copy; each output sample is written once,
        // already limited, so a reader that overtakes a late cycle sees old
        // or limited samples, never the input with only its gain applied.
        ramp.apply(in, work, channels, k);
        if (engine.is_ready()) engine.run(k, work);
        for (int i = 0; i < channels; i++) {
            memcpy(out[i], work[i], (size_t) k * sizeof(float));
            in[i] += k;
            out[i] += k;
        }
        remaining -= k;
    }
    return 0;
}

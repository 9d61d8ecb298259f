// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The JACK client's port latencies, set from a thread of their own while
// the latency callback waits.
//
// PipeWire's libjack (0.3.65) runs a client's latency callback on its loop
// thread, holding a lock that is not recursive. jack_port_set_latency_range
// called on that thread first runs whatever work is queued for the loop;
// queued work that recomputes latencies (what jack_recompute_total_latencies
// queues, or a change of the quantum) calls the callback again and takes
// that lock a second time: the thread then waits on itself for ever, no
// callback or process cycle of the client runs again, and jack_deactivate
// never returns. Called from any other thread, the setter only queues its
// work. jackd, for its part, runs the clients' latency callbacks one after
// another in graph order and wants each one's ranges set before it
// returns, so the callback waits until they are.

#ifndef VOMRA_AUDIO_LATENCYSETTER_H
#define VOMRA_AUDIO_LATENCYSETTER_H

#include <jack/jack.h>

#include <condition_variable>
#include <mutex>

#include "platform/quillo.h"

class LatencySetter : public P_thread
{
public:
    typedef void (*Job)(jack_latency_callback_mode_t mode, void *arg);

    // job(mode, arg) is what run() has done on the thread.
    LatencySetter(Job job, void *arg);
    // Ends the thread; no run() may be under way.
    virtual ~LatencySetter();

    // Starts the thread. Without it (no thread could be made) run() does
    // the job itself, as the callback would.
    void start();
    // Runs the job for mode on the thread and returns once it is done. Any
    // thread; one job at a time.
    void run(jack_latency_callback_mode_t mode);

    virtual void thread_body() override;

private:
    LatencySetter(const LatencySetter &) = delete;
    LatencySetter &operator=(const LatencySetter &) = delete;

    const Job _job;
    void *const _arg;
    std::mutex _lock;
    std::condition_variable _changed;
    bool _taken = false;   // a caller holds the thread
    bool _asked = false;   // its job waits to be done
    bool _quit = false;
    bool _running = false;
    jack_latency_callback_mode_t _mode = JackCaptureLatency;
};

#endif

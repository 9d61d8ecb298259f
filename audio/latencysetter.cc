// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "audio/latencysetter.h"

// Passes one job at a time from a calling thread to a worker and back: _taken admits one caller,
// _asked carries its request and, once cleared, the answer.
LatencySetter::LatencySetter(Job job, void *arg) : _job(job), _arg(arg) {}

LatencySetter::~LatencySetter()
{
    {
        std::lock_guard<std::mutex> l(_lock);
        _quit = true;
    }
    _changed.notify_all();
    thr_join();
}

void LatencySetter::start()
{
    _running = thr_start(0, 0) == 0;
}

void LatencySetter::run(jack_latency_callback_mode_t mode)
{
    if (!_running) {
        _job(mode, _arg);
        return;
    }
    std::unique_lock<std::mutex> l(_lock);
    _changed.wait(l, [&] { return !_taken; });
    _taken = true;
    _asked = true;
    _mode = mode;
    // Callers and the worker wait on the same condition, so notify_one could wake the wrong one.
    _changed.notify_all();
    _changed.wait(l, [&] { return !_asked; });
    // Held until here, so that no other caller sets _asked again before this one has seen it
    // cleared.
    _taken = false;
    _changed.notify_all();
}

void LatencySetter::thread_body()
{
    std::unique_lock<std::mutex> l(_lock);
    for (;;) {
        _changed.wait(l, [&] { return _asked || _quit; });
        // A job already asked for is still done after _quit.
        if (!_asked) return;
        const jack_latency_callback_mode_t mode = _mode;
        l.unlock();
        _job(mode, _arg);
        l.lock();
        _asked = false;
        _changed.notify_all();
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// What the fault and bad-input tests share: the program started on a
// private display and server, its messages, and signals to play.

#ifndef VOMRA_TESTS_FAULTS_H
#define VOMRA_TESTS_FAULTS_H

#include "tests/support/support.h"

#include <memory>
#include <string>
#include <vector>

namespace ft {

// The program under test with these arguments.
std::vector<std::string> args(std::vector<std::string> a);
// The lines of s, without their line ends.
std::vector<std::string> lines(const std::string &s);
// The last line of s with its line end (libjack may write lines of its
// own before the program's message).
std::string last_line(const std::string &s);
// The lines of what the program wrote that are the program's own: libjack
// and Xlib write the others.
std::vector<std::string> own_lines(const std::string &err);

// Starts the program on display and waits for its window (found by
// instance); null window after the time-out.
struct Running
{
    std::unique_ptr<vt::Proc> proc;
    Window window = None;
};
Running start_program(const vt::Xvfb &xvfb, std::vector<std::string> argv,
                      const std::string &instance, std::vector<std::string> env = {});
// SIGINT once its handler is in place; the exit status.
int interrupt(vt::Proc &p, double timeout_ms = vt::HANG_MS);

// A file of X resources, removed with the object.
struct ResourceFile
{
    explicit ResourceFile(const std::string &text);
    ~ResourceFile();
    std::string path;
};

// Its first frame is not zero, so that onset() finds where it comes out.
std::vector<float> sine(float amplitude, double hz, size_t frames, unsigned rate);
std::vector<float> silence(size_t frames);
std::vector<float> concat(std::vector<std::vector<float>> parts);

// Plays and records one take in freewheel mode: sample-exact and free of
// overruns, however loaded the machine is.
bool take(vt::JackPeer &peer, const std::vector<std::vector<float>> &play, size_t record_frames);

// The first frame of rec that is not zero, or rec.size().
size_t onset(const std::vector<float> &rec);

// Largest |rec[i + lag] - play[i]| over i in [from, to), where play is
// taken as silence beyond its end.
float delayed_error(const std::vector<float> &play, const std::vector<float> &rec, size_t lag,
                    size_t from, size_t to);

// The look-ahead delay in frames the limiter must have at least.
size_t min_delay(unsigned rate);

}  // namespace ft

#endif

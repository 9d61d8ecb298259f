// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Reading the log of `strace -f -tt -y -o FILE`: one record per system call
// with the halves of interrupted lines ("<unfinished ...>" and
// "<... name resumed>") joined, and the JACK futex words the process mapped.

#ifndef VOMRA_TESTS_STRACE_LOG_H
#define VOMRA_TESTS_STRACE_LOG_H

#include <stdint.h>

#include <string>
#include <vector>

namespace rtsys {

struct Call
{
    int tid;
    size_t line;       // where the call started in the log
    std::string name;  // "futex"
    std::string text;  // "futex(0x7f.., FUTEX_WAIT, 0, NULL) = 0"
};

struct Log
{
    std::vector<Call> calls;         // in the order they started
    size_t first_sigint = SIZE_MAX;  // line where SIGINT first reached a thread
};

Log read_log(const std::string &path);

// A file of /dev/shm mapped into the process, as mmap() reported it.
struct Mapping
{
    uint64_t lo, hi;
    std::string file;  // "jack_sem.0_SERVER_CLIENT"
};

// Every JACK synchronisation word of server `server` that was mapped.
std::vector<Mapping> jack_futexes(const Log &log, const std::string &server);

// The word a futex call works on and its operation ("FUTEX_WAIT"); false
// for other calls.
bool futex_args(const Call &c, uint64_t &addr, std::string &op);

}  // namespace rtsys

#endif

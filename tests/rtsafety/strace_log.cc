// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/rtsafety/strace_log.h"

#include <stdlib.h>

#include <fstream>
#include <map>

namespace rtsys {

namespace {

// Turns the text of a strace log into call records and finds the JACK futex files among them.
// read_log goes through the log once and joins the two halves of an interrupted call by thread id.
// jack_futexes and futex_args then cut arguments and results out of the joined text, so they need
// the Log and not the file.
const std::string UNFINISHED = " <unfinished ...>";

bool starts(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

bool ends(const std::string &s, const std::string &p)
{
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// "TID  HH:MM:SS.uuuuuu REST": the tid, and REST.
bool split_line(const std::string &line, int &tid, std::string &rest)
{
    char *end = nullptr;
    tid = (int) strtol(line.c_str(), &end, 10);
    if (end == line.c_str()) return false;
    size_t p = line.find_first_not_of(' ', end - line.c_str());
    // The first search stops at the time and this one at the space after it; npos is passed on,
    // because find must not start from it.
    p = p == std::string::npos ? p : line.find(' ', p);  // past the time
    if (p == std::string::npos) return false;
    rest = line.substr(p + 1);
    return true;
}

// The n-th argument (from 0) of "name(a, b, c) = r", for arguments
// without commas of their own.
std::string arg(const std::string &text, int n)
{
    size_t p = text.find('(');
    if (p == std::string::npos) return "";
    p++;
    // Each round moves p past one separator. For n = 1 in "futex(0x7f10, FUTEX_WAIT, 0", p goes
    // from 6 to 14 and the text up to the next comma is "FUTEX_WAIT". Too few arguments give "".
    for (int i = 0; i < n; i++) {
        p = text.find(", ", p);
        if (p == std::string::npos) return "";
        p += 2;
    }
    size_t e = text.find_first_of(",)", p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

std::string result(const std::string &text)
{
    // Searching from the end passes over a ") = " inside an argument. A call that never finished
    // has no result and gives "".
    size_t p = text.rfind(") = ");
    return p == std::string::npos ? "" : text.substr(p + 4);
}

}  // namespace

Log read_log(const std::string &path)
{
    Log log;
    std::ifstream in(path);
    std::map<int, size_t> pending;  // tid -> index of its unfinished call
    std::string line, rest;
    // n also counts skipped lines, so Call::line and first_sigint can be compared with each other.
    for (size_t n = 0; std::getline(in, line); n++) {
        int tid;
        if (!split_line(line, tid, rest)) continue;
        if (starts(rest, "--- ")) {
            if (starts(rest, "--- SIGINT ") && log.first_sigint == SIZE_MAX) log.first_sigint = n;
        } else if (starts(rest, "+++ ")) {
            continue;
        } else if (starts(rest, "<... ")) {
            auto it = pending.find(tid);
            size_t r = rest.find(" resumed>");
            if (it == pending.end() || r == std::string::npos) continue;
            // 9 is the length of " resumed>". The record keeps the place and line where the call
            // started.
            log.calls[it->second].text += rest.substr(r + 9);
            pending.erase(it);
        } else {
            Call c{tid, n, rest.substr(0, rest.find('(')), rest};
            if (ends(rest, UNFINISHED)) {
                c.text.resize(rest.size() - UNFINISHED.size());
                // The size before push_back is the index of the new record; an index stays valid
                // when the vector grows.
                pending[tid] = log.calls.size();
            }
            log.calls.push_back(c);
        }
    }
    return log;
}

std::vector<Mapping> jack_futexes(const Log &log, const std::string &server)
{
    std::vector<Mapping> maps;
    const std::string shm = "</dev/shm/";
    for (const Call &c : log.calls) {
        if (c.name != "mmap") continue;
        std::string fd = arg(c.text, 4);  // "13</dev/shm/jack_sem.0_S_C>"
        size_t p = fd.find(shm);
        if (p == std::string::npos) continue;
        std::string file = fd.substr(p + shm.size());
        if (!file.empty() && file.back() == '>') file.pop_back();
        // With an underscore on both sides, server "S" does not match a file of server "S2".
        if (!starts(file, "jack_sem.") || file.find("_" + server + "_") == std::string::npos)
            continue;
        std::string at = result(c.text);
        // A failed mmap returns -1, not an address, and is passed over.
        if (!starts(at, "0x")) continue;
        uint64_t lo = strtoull(at.c_str(), nullptr, 16);
        // hi is exclusive: 0x7f0000 with length 4096 ends at 0x7f1000.
        maps.push_back({lo, lo + strtoull(arg(c.text, 1).c_str(), nullptr, 0), file});
    }
    return maps;
}

bool futex_args(const Call &c, uint64_t &addr, std::string &op)
{
    if (c.name != "futex") return false;
    addr = strtoull(arg(c.text, 0).c_str(), nullptr, 16);
    op = arg(c.text, 1);
    return true;
}

}  // namespace rtsys

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/faults/faults.h"

#include <math.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace ft {

// Puts the program's path in front, so callers list only options and get a whole argv for vt::Proc
// or start_program().
std::vector<std::string> args(std::vector<std::string> a)
{
    a.insert(a.begin(), vt::program_path());
    return a;
}

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> r;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) {
        // getline() splits at '\n' alone, so a line ended by "\r\n" still carries the '\r' here.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r.push_back(l);
    }
    return r;
}

std::string last_line(const std::string &s)
{
    std::vector<std::string> l = lines(s);
    // The "\n" is added back even if s did not end in one: "a\nb" gives "b\n".
    return l.empty() ? "" : l.back() + "\n";
}

std::vector<std::string> own_lines(const std::string &err)
{
    // The program's messages begin so, and libjack's never do.
    static const char *const starts[] = {"Can't ", "Number of channels", "Warning: ",
                                         "Ignoring ", "The resource ", "No session state ",
                                         "No answer from ", "The session manager ", "NSM_URL ",
                                         "Lost ", "JACK server name "};
    std::vector<std::string> r;
    // No start is a prefix of another, so a line is taken at most once; overlapping starts would
    // list it twice and upset tests that count the messages.
    for (const std::string &l : lines(err))
        for (const char *s : starts)
            if (l.compare(0, strlen(s), s) == 0) r.push_back(l);
    return r;
}

Running start_program(const vt::Xvfb &xvfb, std::vector<std::string> argv,
                      const std::string &instance, std::vector<std::string> env)
{
    Running r;
    env.push_back("DISPLAY=" + xvfb.display());
    r.proc.reset(new vt::Proc(argv, env));
    r.window = vt::await_window(xvfb.conn(), instance);
    return r;
}

int interrupt(vt::Proc &p, double timeout_ms)
{
    // The handler is installed after the window is built.
    if (!p.wait_catches(SIGINT)) ADD_FAILURE() << "no SIGINT handler installed";
    p.signal(SIGINT);
    return p.wait(timeout_ms);
}

ResourceFile::ResourceFile(const std::string &text)
{
    // mkstemp() writes the final name over the X's, so this must be a writable array, copied to
    // path only afterwards.
    char p[] = "/tmp/vt-faults-res-XXXXXX";
    int fd = mkstemp(p);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t) text.size()) ADD_FAILURE();
    if (fd >= 0) close(fd);
    path = p;
}

ResourceFile::~ResourceFile() { unlink(path.c_str()); }

std::vector<float> sine(float amplitude, double hz, size_t frames, unsigned rate)
{
    std::vector<float> v(frames);
    // Phase starts at i + 1 because sin(0) would make the first frame zero: 0.5 at 997 Hz and
    // 48000 gives about 0.065 first.
    for (size_t i = 0; i < frames; i++)
        v[i] = amplitude * (float) sin(2 * M_PI * hz * (double) (i + 1) / rate);
    return v;
}

std::vector<float> silence(size_t frames) { return std::vector<float>(frames, 0.0f); }

std::vector<float> concat(std::vector<std::vector<float>> parts)
{
    std::vector<float> r;
    for (auto &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

bool take(vt::JackPeer &peer, const std::vector<std::vector<float>> &play, size_t record_frames)
{
    if (!peer.freewheel(true)) return false;
    bool ok = peer.start(play, record_frames) && peer.wait_done();
    // Freewheel is left even after a failed take, hence the call comes before ok.
    return peer.freewheel(false) && ok;
}

size_t onset(const std::vector<float> &rec)
{
    for (size_t i = 0; i < rec.size(); i++)
        if (rec[i] != 0.0f) return i;
    return rec.size();
}

float delayed_error(const std::vector<float> &play, const std::vector<float> &rec, size_t lag,
                    size_t from, size_t to)
{
    float e = 0;
    // Frames past the end of rec are not compared, so a lag of rec.size(), onset()'s answer for
    // pure silence, yields 0.
    for (size_t i = from; i < to && i + lag < rec.size(); i++) {
        float want = i < play.size() ? play[i] : 0.0f;
        float d = fabsf(rec[i + lag] - want);
        // std::max(e, NaN) would keep e and hide the bad frame, so NaN counts as infinite error.
        e = std::max(e, std::isnan(d) ? INFINITY : d);
    }
    return e;
}

// 1.2 ms rounded up to whole frames: 48000 gives 57.6, so 58. The 1e-9 keeps rounding noise above
// a whole product, such as 1200 at 1000000, from adding a frame.
size_t min_delay(unsigned rate) { return (size_t) ceil(0.0012 * rate - 1e-9); }

}  // namespace ft

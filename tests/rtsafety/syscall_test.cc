// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program, traced with strace while audio runs through it and its knobs
// turn: its JACK process thread makes no system call but JACK's own wait for
// the next period and wake-up of the clients after it.
//
// The process thread is found twice, independently. In the trace: libjack
// maps the client's own synchronisation word from
// /dev/shm/jack_sem.<uid>_<server>_<client> and the process thread, and no
// other thread of the client, sleeps on it (FUTEX_WAIT) until the server
// starts its period. On the live process: the thread whose
// /proc/<pid>/task/<tid>/syscall shows a futex call on that word (the
// address from /proc/<pid>/maps). libjack does not name its threads, so
// /proc/<pid>/task/*/comm cannot tell them apart.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rtsafety/strace_log.h"
#include "tests/support/support.h"

namespace {

const int RATE = 48000, PERIOD = 128;
const char *const STRACE = "/usr/bin/strace";

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<float> noise(float amplitude, size_t frames)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (auto &x : v) x = u(rng);
    return v;
}

// The program under strace is strace's only child.
pid_t traced_child(pid_t strace_pid)
{
    pid_t child = -1;
    std::string f = "/proc/" + std::to_string(strace_pid) + "/task/" +
                    std::to_string(strace_pid) + "/children";
    vt::wait_for([&] {
        std::istringstream s(slurp(f));
        return (bool) (s >> child);
    });
    return child;
}

// Address range of the mapping of `file` in /proc/<pid>/maps.
bool mapped_range(pid_t pid, const std::string &file, uint64_t &lo, uint64_t &hi)
{
    std::istringstream maps(slurp("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() < file.size() || line.compare(line.size() - file.size(), file.size(), file))
            continue;
        lo = strtoull(line.c_str(), nullptr, 16);
        hi = strtoull(line.c_str() + line.find('-') + 1, nullptr, 16);
        return true;
    }
    return false;
}

// Whether nr, as /proc/<pid>/task/<tid>/syscall shows it, is futex(); its
// number differs between architectures (202 on x86-64, 98 on arm64), and
// 32-bit ones with 64-bit time have a second one.
bool is_futex(long nr)
{
#ifdef SYS_futex_time64
    if (nr == SYS_futex_time64) return true;
#endif
    return nr == SYS_futex;
}

// The thread of pid that is seen sleeping in futex() on a word in [lo, hi),
// or -1.
int thread_blocked_on(pid_t pid, uint64_t lo, uint64_t hi)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    int found = -1;
    vt::wait_for(
        [&] {
            DIR *d = opendir(dir.c_str());
            if (!d) return false;
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::istringstream s(slurp(dir + "/" + e->d_name + "/syscall"));
                long nr = -1;
                std::string a0;
                s >> nr >> a0;
                uint64_t addr = strtoull(a0.c_str(), nullptr, 16);
                if (is_futex(nr) && addr >= lo && addr < hi) found = atoi(e->d_name);
            }
            closedir(d);
            return found > 0;
        },
        3000);
    return found;
}

const rtsys::Mapping *mapping_of(const std::vector<rtsys::Mapping> &maps, uint64_t addr)
{
    for (const auto &m : maps)
        if (addr >= m.lo && addr < m.hi) return &m;
    return nullptr;
}

bool ends_with(const std::string &s, const std::string &e)
{
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Threads that sleep on the client's own word, with the line of the first
// such sleep.
std::map<int, size_t> own_sleepers(const rtsys::Log &log,
                                   const std::vector<rtsys::Mapping> &futexes,
                                   const std::string &own)
{
    std::map<int, size_t> sleepers;
    for (const auto &c : log.calls) {
        uint64_t addr;
        std::string op;
        if (!rtsys::futex_args(c, addr, op) || op != "FUTEX_WAIT") continue;
        const rtsys::Mapping *m = mapping_of(futexes, addr);
        if (m && ends_with(m->file, own) && !sleepers.count(c.tid)) sleepers[c.tid] = c.line;
    }
    return sleepers;
}

// The calls of one thread from line `from` to the SIGINT: how many of each
// kind, and the text of those that are not JACK's wait or wake-up.
struct Census
{
    std::map<std::string, long> seen;  // "futex FUTEX_WAKE jack_sem.0_S_recorder" -> count
    std::vector<std::string> bad;
    long own_waits = 0;
};

// JACK's cycle on the client side: FUTEX_WAIT on the client's own word
// until the server starts the period, FUTEX_WAKE on the word of each
// client that runs after it. Nothing else, and only on JACK's words.
Census census(const rtsys::Log &log, const std::vector<rtsys::Mapping> &futexes,
              const std::string &own, int tid, size_t from)
{
    Census n;
    for (const auto &c : log.calls) {
        if (c.tid != tid || c.line < from || c.line > log.first_sigint) continue;
        uint64_t addr;
        std::string op;
        const rtsys::Mapping *m = nullptr;
        if (rtsys::futex_args(c, addr, op) && (op == "FUTEX_WAIT" || op == "FUTEX_WAKE"))
            m = mapping_of(futexes, addr);
        if (!m) {
            if (n.bad.size() < 20) n.bad.push_back(c.text);
            n.seen[c.name + " " + op]++;
            continue;
        }
        n.seen["futex " + op + " " + m->file]++;
        if (op == "FUTEX_WAIT" && ends_with(m->file, own)) n.own_waits++;
    }
    return n;
}

// Knob turns by mouse wheel, through the X server as a user makes them.
struct Wheel
{
    Display *d;
    int wx, wy;
    void turn(int knob_x, int button, int clicks)
    {
        XTestFakeMotionEvent(d, DefaultScreen(d), wx + knob_x + 11, wy + 17 + 11, 0);
        for (int i = 0; i < clicks; i++) {
            XTestFakeButtonEvent(d, button, True, 0);
            XTestFakeButtonEvent(d, button, False, 0);
        }
        XFlush(d);
    }
};

// Audio above full scale through the program for three seconds, while the
// input gain and threshold knobs turn. A player before the program and a
// recorder after it, so that the program's period ends by waking the
// recorder.
void play_while_turning(const std::string &server, const std::string &name, Display *d, Window w)
{
    Wheel wheel{d, 0, 0};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wheel.wx, &wheel.wy, &child);
    vt::JackPeer player(server, 1, "player"), recorder(server, 1, "recorder");
    ASSERT_TRUE(player.connect(player.name() + ":play_1", name + ":in_1"));
    ASSERT_TRUE(recorder.connect(name + ":out_1", recorder.name() + ":rec_1"));
    ASSERT_TRUE(recorder.start({}, 3 * RATE));
    ASSERT_TRUE(player.start({noise(2.0f, 4 * RATE)}, 4 * RATE));
    for (int i = 0; !recorder.wait_done(150); i++) {
        wheel.turn(50, i % 2 ? 5 : 4, 3);  // input gain up, down
        wheel.turn(125, 5, 2);             // threshold down
    }
    ASSERT_TRUE(recorder.wait_done(0));
    float pk = 0.0f;
    for (float x : recorder.recorded(0)) pk = std::max(pk, fabsf(x));
    EXPECT_GT(pk, 0.1f) << "no audio came through";
}

// The traced program is strace's child, not ours: if the test stops early,
// it is killed here (strace then ends too).
struct KillOnExit
{
    pid_t pid = -1;
    ~KillOnExit()
    {
        if (pid > 0) kill(pid, SIGKILL);
    }
};

TEST(ProcessThread, MakesNoSystemCallButJacksWaitAndWake)
{
    ASSERT_EQ(access(STRACE, X_OK), 0) << STRACE << " is missing (tools/deps.sh installs it)";
    vt::Xvfb xvfb;
    vt::Jackd jackd(RATE, PERIOD);
    const std::string name = "rtsys" + vt::unique_tag();
    const std::string trace = std::string(VT_BINARY_DIR) + "/" + name + ".strace";
    // In a sanitizer build: LeakSanitizer cannot work under ptrace; every
    // other check stays on.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan ? asan : "") + ":detect_leaks=0";
    vt::Proc prog({STRACE, "-f", "-tt", "-y", "-o", trace, vt::program_path(), "-name", name, "-s",
                   jackd.name()},
                  {"DISPLAY=" + xvfb.display(), "ASAN_OPTIONS=" + asan_options});
    Window w = vt::await_window(xvfb.conn(), name);
    ASSERT_NE(w, (Window) None) << prog.err();
    KillOnExit guard{traced_child(prog.pid())};
    ASSERT_GT(guard.pid, 0);

    // The live process thread, before the trace is read.
    const std::string own = "_" + jackd.name() + "_" + name;
    uint64_t lo = 0, hi = 0;
    ASSERT_TRUE(mapped_range(guard.pid, own, lo, hi)) << "no " << own << " in the program's maps";
    const int live_tid = thread_blocked_on(guard.pid, lo, hi);
    ASSERT_GT(live_tid, 0) << "no thread of the program sleeps on its JACK futex";

    ASSERT_NO_FATAL_FAILURE(play_while_turning(jackd.name(), name, xvfb.conn(), w));
    ASSERT_TRUE(vt::wait_for([&] { return vt::catches(guard.pid, SIGINT); }, 30000));
    kill(guard.pid, SIGINT);
    ASSERT_EQ(prog.wait(), 0) << prog.err();
    guard.pid = -1;

    rtsys::Log log = rtsys::read_log(trace);
    ASSERT_NE(log.first_sigint, SIZE_MAX) << "the trace does not reach the SIGINT";
    std::vector<rtsys::Mapping> futexes = rtsys::jack_futexes(log, jackd.name());
    std::map<int, size_t> sleepers = own_sleepers(log, futexes, own);
    ASSERT_EQ(sleepers.size(), 1u) << "threads sleeping on the client's own futex";
    const int tid = sleepers.begin()->first;
    EXPECT_EQ(tid, live_tid) << "the trace and /proc disagree on the process thread";

    Census n = census(log, futexes, own, tid, sleepers.begin()->second);
    std::string seen, bad;
    for (const auto &s : n.seen) seen += "  " + std::to_string(s.second) + " x " + s.first + "\n";
    for (const auto &b : n.bad) bad += "  " + b + "\n";
    printf("[ rt ] process thread %d, system calls:\n%s", tid, seen.c_str());
    EXPECT_TRUE(n.bad.empty()) << "other system calls on the process thread:\n" << bad;
    // Under strace some periods are missed, but most must have run.
    EXPECT_GE(n.own_waits, 3 * RATE / PERIOD / 2);
    if (!HasFailure()) unlink(trace.c_str());
}

}  // namespace

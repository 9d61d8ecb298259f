// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// What the program costs while its picture does not change, run by hand:
//
//   cmake --build <build> --target vomra-idle && <build>/bench/idle/vomra-idle
//
// On a private Xvfb and a private jackd (dummy driver) it starts the
// program and, beside it on the same server, a bare JACK client with the
// same ports that only copies its inputs to its outputs. Nothing is
// connected, no input comes; once the meter's history has filled with the
// same row it samples both processes from /proc for a while and prints
// the CPU share of each thread (main thread, X connection watcher, JACK
// threads), its wake-ups, the resident and locked memory, and where the
// program's locked memory goes beyond the bare client's (from smaps).
//
// Options: --channels N (2) --rate HZ (48000) --period FRAMES (256)
//          --seconds S (30) --settle S (5)

// The support header brings GoogleTest, which must come before Xlib.
#include "tests/support/support.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options
{
    int channels = 2;
    int rate = 48000;
    int period = 256;
    double seconds = 30;
    double settle = 5;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        double v = atof(argv[i + 1]);
        if (k == "--channels") o.channels = (int) v;
        else if (k == "--rate") o.rate = (int) v;
        else if (k == "--period") o.period = (int) v;
        else if (k == "--seconds") o.seconds = v;
        else if (k == "--settle") o.settle = v;
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            exit(2);
        }
    }
    return o;
}

void sleep_s(double s)
{
    struct timespec ts = {(time_t) s, (long) (fmod(s, 1.0) * 1e9)};
    nanosleep(&ts, nullptr);
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A "Key:   value" field of a /proc status file, as a number.
long status_field(const std::string &status, const char *key)
{
    std::istringstream in(status);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind(key, 0) == 0) return atol(l.c_str() + strlen(key));
    return -1;
}

struct Thread
{
    std::string comm;
    double ns = 0;       // CPU time so far (schedstat)
    long wakeups = 0;    // voluntary context switches so far
};

std::map<pid_t, Thread> threads_of(pid_t pid)
{
    std::map<pid_t, Thread> r;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return r;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string t = dir + "/" + e->d_name;
        Thread th;
        th.comm = slurp(t + "/comm");
        if (!th.comm.empty() && th.comm.back() == '\n') th.comm.pop_back();
        std::istringstream(slurp(t + "/schedstat")) >> th.ns;
        th.wakeups = status_field(slurp(t + "/status"), "voluntary_ctxt_switches:");
        r[(pid_t) atoi(e->d_name)] = th;
    }
    closedir(d);
    return r;
}

struct Share
{
    pid_t tid;
    std::string label;
    double pct, wakeups_per_s;
};

// Per thread, the share of one core between two samples; the main thread
// first, then in the order the threads were made.
std::vector<Share> shares(pid_t pid, const std::map<pid_t, Thread> &a,
                          const std::map<pid_t, Thread> &b, double s)
{
    std::vector<Share> r;
    size_t busiest = 0;
    for (auto &x : b) {
        auto y = a.find(x.first);
        if (y == a.end()) continue;
        std::string label = x.first == pid ? "main" : "libjack " + x.second.comm;
        if (x.second.comm == "X_handler") label = "X connection watcher";
        r.push_back({x.first, label, 100.0 * (x.second.ns - y->second.ns) / 1e9 / s,
                     (x.second.wakeups - y->second.wakeups) / s});
        if (r.back().wakeups_per_s > r[busiest].wakeups_per_s) busiest = r.size() - 1;
    }
    // libjack's threads are unnamed; the one that wakes every period runs
    // the process callback.
    if (!r.empty() && r[busiest].tid != pid) r[busiest].label = "JACK process";
    std::stable_sort(r.begin(), r.end(),
                     [pid](const Share &p, const Share &q) { return p.tid == pid && q.tid != pid; });
    return r;
}

double total(const std::vector<Share> &v)
{
    double t = 0;
    for (auto &s : v) t += s.pct;
    return t;
}

// Locked KiB by mapping, as VmLck counts them (the whole size of each
// locked mapping; smaps' own "Locked" shares pages among the processes
// that map them): the file's name, "[heap]", "[stack]", or for an
// anonymous mapping its size, which tells thread stacks (8 MiB by
// default) from malloc arenas.
std::map<std::string, long> locked_by_mapping(pid_t pid)
{
    std::map<std::string, long> r;
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps"));
    std::string l, name;
    long size = 0;
    while (std::getline(in, l)) {
        unsigned long lo, hi;
        char perms[8];
        if (sscanf(l.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && l.find(':') != 5) {
            std::istringstream f(l);
            std::string field;
            for (int i = 0; i < 5; i++) f >> field;
            std::string path;
            std::getline(f, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty()) path = "[anon " + std::to_string((hi - lo) / 1024) + " KiB]";
            else if (path[0] == '/') path = path.substr(path.rfind('/') + 1);
            name = path;
            size = (long) ((hi - lo) / 1024);
        } else if (l.rfind("VmFlags:", 0) == 0 && l.find(" lo") != std::string::npos) {
            r[name] += size;
        }
    }
    return r;
}

void print_memory(pid_t prog, pid_t bare)
{
    std::string ps = slurp("/proc/" + std::to_string(prog) + "/status");
    std::string bs = slurp("/proc/" + std::to_string(bare) + "/status");
    printf("\nmemory (KiB)          program    bare client   difference\n");
    for (const char *k : {"VmRSS:", "VmLck:"}) {
        long p = status_field(ps, k), b = status_field(bs, k);
        printf("  %-18s %10ld %12ld %12ld\n", k, p, b, p - b);
    }
    auto pm = locked_by_mapping(prog), bm = locked_by_mapping(bare);
    std::vector<std::pair<long, std::string>> diff;
    for (auto &x : pm) {
        long b = bm.count(x.first) ? bm[x.first] : 0;
        if (x.second - b != 0) diff.push_back({x.second - b, x.first});
    }
    for (auto &x : bm)
        if (!pm.count(x.first) && x.second) diff.push_back({-x.second, x.first});
    std::sort(diff.rbegin(), diff.rend());
    printf("\nlocked memory of the program beyond the bare client's, by mapping (KiB):\n");
    long rest = 0;
    for (size_t i = 0; i < diff.size(); i++) {
        const std::string &n = diff[i].second;
        if (i < 16) printf("  %8ld  %s (program %ld, bare %ld)\n", diff[i].first, n.c_str(),
                           pm.count(n) ? pm[n] : 0, bm.count(n) ? bm[n] : 0);
        else rest += diff[i].first;
    }
    if (rest) printf("  %8ld  the rest\n", rest);
}

void print_threads(const char *who, const std::vector<Share> &v)
{
    printf("%s: %.3f %% of one core\n", who, total(v));
    for (auto &s : v)
        printf("  %-28s %7.3f %%  %7.1f wake-ups/s\n", s.label.c_str(), s.pct, s.wakeups_per_s);
}

// The floor of the main thread: a thread of this process that does
// nothing but wake every 50 ms from a timed wait on a condition variable,
// as the program's main loop waits for its time-out.
class WakeFloor
{
public:
    WakeFloor() : _tid(0), _stop(false)
    {
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&_cond, &a);
        pthread_condattr_destroy(&a);
        pthread_mutex_init(&_mutex, nullptr);
        _thread = std::thread([this] { run(); });
        while (_tid.load() == 0) sleep_s(0.001);
    }
    ~WakeFloor()
    {
        _stop.store(true);
        _thread.join();
        pthread_cond_destroy(&_cond);
        pthread_mutex_destroy(&_mutex);
    }
    pid_t tid() const { return _tid.load(); }

private:
    void run()
    {
        _tid.store((pid_t) syscall(SYS_gettid));
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        while (!_stop.load()) {
            t.tv_nsec += 50000000;
            if (t.tv_nsec >= 1000000000) {
                t.tv_nsec -= 1000000000;
                t.tv_sec++;
            }
            pthread_mutex_lock(&_mutex);
            pthread_cond_timedwait(&_cond, &_mutex, &t);
            pthread_mutex_unlock(&_mutex);
        }
    }
    std::atomic<pid_t> _tid;
    std::atomic<bool> _stop;
    pthread_mutex_t _mutex;
    pthread_cond_t _cond;
    std::thread _thread;
};

}  // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    vt::Xvfb xvfb;
    vt::Jackd jackd(o.rate, o.period);
    if (!jackd.running() || !xvfb.conn()) return 1;
    std::string name = "idle" + vt::unique_tag();
    vt::Proc prog({vt::program_path(), "-name", name, "-s", jackd.name(), "-k",
                   std::to_string(o.channels)},
                  {"DISPLAY=" + xvfb.display()});
    if (vt::find_window(xvfb.conn(), name, vt::HANG_MS) == None) {
        fprintf(stderr, "the program did not come up:\n%s", prog.err().c_str());
        return 1;
    }
    // The same program without its window: no X connection, no display.
    std::string headless_name = "idlenogui" + vt::unique_tag();
    vt::Proc headless({vt::program_path(), "-nogui", "-name", headless_name, "-s", jackd.name(),
                       "-k", std::to_string(o.channels)},
                      {"DISPLAY"});
    if (!headless.wait_catches(SIGTERM, 60000)) {
        fprintf(stderr, "the program without its window did not come up:\n%s",
                headless.err().c_str());
        return 1;
    }
    vt::Proc bare({VT_BARE_CLIENT, jackd.name(), "bare" + vt::unique_tag(),
                   std::to_string(o.channels)});
    // The meter's first update comes after 50 ms; 3 s later every row of
    // its history is the same.
    sleep_s(o.settle);
    if (!prog.running() || !headless.running() || !bare.running()) {
        fprintf(stderr, "a client ended early:\n%s%s%s", prog.err().c_str(),
                headless.err().c_str(), bare.err().c_str());
        return 1;
    }
    printf("%d channels, %d Hz, %d-frame periods, nothing connected, %.0f s\n\n", o.channels,
           o.rate, o.period, o.seconds);
    WakeFloor floor;
    const pid_t self = getpid();
    auto p0 = threads_of(prog.pid()), h0 = threads_of(headless.pid()),
         b0 = threads_of(bare.pid()), f0 = threads_of(self);
    double t0 = vt::now_ms();
    sleep_s(o.seconds);
    auto p1 = threads_of(prog.pid()), h1 = threads_of(headless.pid()),
         b1 = threads_of(bare.pid()), f1 = threads_of(self);
    double s = (vt::now_ms() - t0) / 1000;
    double floor_pct = 100.0 * (f1[floor.tid()].ns - f0[floor.tid()].ns) / 1e9 / s;
    auto ps = shares(prog.pid(), p0, p1, s), hs = shares(headless.pid(), h0, h1, s),
         bs = shares(bare.pid(), b0, b1, s);
    print_threads("program", ps);
    print_threads("program -nogui", hs);
    print_threads("bare client", bs);
    double main_pct = ps.empty() ? 0 : ps[0].pct;
    printf("\nprogram - bare: %+.3f %% of one core (goal at most +0.150); main thread %.3f %% "
           "(goal at most 0.050)\n",
           total(ps) - total(bs), main_pct);
    printf("program -nogui - program: %+.3f %% of one core (goal at most 0); main thread %.3f %% "
           "against %.3f %%\n",
           total(hs) - total(ps), hs.empty() ? 0 : hs[0].pct, main_pct);
    printf("floor of a thread that only wakes every 50 ms (this process): %.3f %%\n", floor_pct);
    print_memory(prog.pid(), bare.pid());
    printf("\nthe program -nogui:");
    print_memory(headless.pid(), bare.pid());

    bare.signal(SIGTERM);
    bare.wait(5000);
    headless.signal(SIGTERM);
    int headless_status = headless.wait(5000);
    prog.signal(SIGINT);
    int status = prog.wait(5000);
    return status == 0 && headless_status == 0 ? 0 : 1;
}

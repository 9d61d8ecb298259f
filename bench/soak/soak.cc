// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Load and soak run of the whole program, by hand (not part of the tests):
//
//   cmake --build <build> --target vomra-soak && <build>/bench/soak/vomra-soak
//
// On a private Xvfb and a private jackd (dummy driver) it runs the program
// with many channels and short periods for a while, plays loud audio through
// every channel and turns the knobs with XTest drags and wheel clicks all
// the time; then it lets the program idle with only its meter running.
// It reports the server's overruns (from its log and its xrun callback),
// the DSP load the server reports, the program's resident memory at the
// start and the end, and its CPU time, for the whole process and for its
// main thread.
//
// Options: --channels N (16) --rate HZ (48000) --period FRAMES (64)
//          --seconds S (60) --idle-seconds S (20) --knobs 0|1 (1)
//          --program 0|1 (1; 0 measures the servers alone: the peer's
//          outputs are wired to its own inputs)
//
// Threads are listed by id, in the order they were made: the main thread,
// libjack's threads (the last of them runs the process callback), and the
// X connection watcher last.

// The support header brings GoogleTest, which must come before Xlib.
#include "tests/support/support.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <jack/jack.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options
{
    int channels = 16;
    int rate = 48000;
    int period = 64;
    double seconds = 60;
    double idle_seconds = 20;
    bool knobs = true;    // turn the knobs while audio plays
    bool program = true;  // 0: no program, the peer's outputs wired to its inputs (a baseline)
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
        else if (k == "--idle-seconds") o.idle_seconds = v;
        else if (k == "--knobs") o.knobs = v != 0;
        else if (k == "--program") o.program = v != 0;
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            exit(2);
        }
    }
    return o;
}

void sleep_ms(double ms)
{
    struct timespec ts = {(time_t) (ms / 1000), (long) (fmod(ms, 1000) * 1e6)};
    nanosleep(&ts, nullptr);
}

// VmRSS of the process in KiB.
long rss_kib(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0) return atol(l.c_str() + 6);
    return -1;
}

// utime + stime in clock ticks from a /proc stat file.
long cpu_ticks(const std::string &statfile)
{
    std::ifstream f(statfile);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    if (p == std::string::npos) return -1;
    std::istringstream in(s.substr(p + 2));
    std::string field;
    long ut = 0, st = 0;
    // Fields after the name: state is field 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14) ut = atol(field.c_str());
        if (i == 15) st = atol(field.c_str());
    }
    return ut + st;
}

// CPU time of every thread of the process in ns (schedstat), by thread id.
std::vector<std::pair<pid_t, double>> thread_ns(pid_t pid)
{
    std::vector<std::pair<pid_t, double>> r;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return r;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns) r.push_back({(pid_t) atoi(e->d_name), ns});
    }
    closedir(d);
    std::sort(r.begin(), r.end());
    return r;
}

// Per thread, the share of one core between two samples of thread_ns().
std::string thread_shares(pid_t pid, const std::vector<std::pair<pid_t, double>> &a,
                          const std::vector<std::pair<pid_t, double>> &b, double seconds)
{
    std::string s;
    for (auto &x : b) {
        double before = 0;
        for (auto &y : a)
            if (y.first == x.first) before = y.second;
        char buf[96];
        snprintf(buf, sizeof buf, "%s%s %.3f %%", s.empty() ? "" : ", ",
                 x.first == pid ? "main" : std::to_string(x.first).c_str(),
                 100.0 * (x.second - before) / 1e9 / seconds);
        s += buf;
    }
    return s;
}

struct Cpu
{
    long process, main_thread;
};

Cpu cpu_of(pid_t pid)
{
    std::string base = "/proc/" + std::to_string(pid);
    return {cpu_ticks(base + "/stat"), cpu_ticks(base + "/task/" + std::to_string(pid) + "/stat")};
}

// Lines of the server's log that tell of an overrun.
int log_xruns(const std::string &log)
{
    int n = 0;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l))
        if (l.find("XRun") != std::string::npos || l.find("xrun") != std::string::npos) n++;
    return n;
}

std::vector<float> tone(float amp, double hz, size_t frames, int rate)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = amp * (float) sin(2 * M_PI * hz * i / rate);
    return v;
}

// Turns the three knobs with the pointer, a step at a time, as a hand would.
class Hand
{
public:
    Hand(Display *d, Window w) : _d(d)
    {
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &_wx, &_wy, &child);
    }
    // One gesture on knob k: a drag of dx pixels and back, or wheel clicks.
    void gesture(int n)
    {
        static const int knob_x[3] = {50, 125, 200};
        const int x = knob_x[n % 3] + 11, y = 17 + 11;
        move(x, y);
        if (n % 2 == 0) {
            const int dx = 20 + n % 30;
            XTestFakeButtonEvent(_d, 1, True, 0);
            for (int i = 1; i <= dx; i++) move(x + i, y - i / 4);
            for (int i = dx; i >= -dx; i--) move(x + i, y);
            for (int i = -dx; i <= 0; i++) move(x + i, y);
            XTestFakeButtonEvent(_d, 1, False, 0);
        } else {
            for (int i = 0; i < 6; i++) click(i < 3 ? 4 : 5);
        }
        XFlush(_d);
    }

private:
    void move(int x, int y)
    {
        XTestFakeMotionEvent(_d, DefaultScreen(_d), _wx + x, _wy + y, 0);
        XFlush(_d);
        sleep_ms(1);
    }
    void click(int button)
    {
        XTestFakeButtonEvent(_d, button, True, 0);
        XTestFakeButtonEvent(_d, button, False, 0);
        XFlush(_d);
        sleep_ms(20);
    }
    Display *_d;
    int _wx = 0, _wy = 0;
};

// What is sampled at the start and the end of a phase.
struct Snapshot
{
    double ms;
    long rss;
    Cpu cpu;
    std::vector<std::pair<pid_t, double>> threads;
    int log_xruns, cb_xruns;
};

Snapshot snapshot(pid_t pid, const vt::Jackd &jackd, const vt::JackPeer &peer)
{
    Snapshot s;
    s.ms = vt::now_ms();
    s.rss = pid > 0 ? rss_kib(pid) : 0;
    s.cpu = pid > 0 ? cpu_of(pid) : Cpu{0, 0};
    if (pid > 0) s.threads = thread_ns(pid);
    s.log_xruns = log_xruns(jackd.log());
    s.cb_xruns = peer.xruns();
    return s;
}

// Mean and largest DSP load over the samples taken.
struct Load
{
    double sum = 0, max = 0;
    int n = 0;
    void sample(jack_client_t *c)
    {
        double l = jack_cpu_load(c);
        sum += l;
        max = std::max(max, l);
        n++;
    }
    double mean() const { return n ? sum / n : 0.0; }
};

void report(const char *phase, pid_t pid, const Snapshot &a, const Snapshot &b, const Load &load)
{
    const double s = (b.ms - a.ms) / 1000, tck = (double) sysconf(_SC_CLK_TCK);
    auto pct = [&](long ticks) { return 100.0 * ticks / tck / s; };
    printf("%s: %.1f s\n", phase, s);
    printf("  overruns: %d in the server's log, %d xrun callbacks\n", b.log_xruns - a.log_xruns,
           b.cb_xruns - a.cb_xruns);
    printf("  DSP load (jack_cpu_load): mean %.2f %%, max %.2f %% (%d samples)\n", load.mean(),
           load.max, load.n);
    if (pid <= 0) return;
    printf("  resident memory: %ld KiB at the start, %ld KiB at the end\n", a.rss, b.rss);
    printf("  program CPU (utime+stime): %.3f %% of one core, main thread %.3f %%\n",
           pct(b.cpu.process - a.cpu.process), pct(b.cpu.main_thread - a.cpu.main_thread));
    printf("  per thread: %s\n", thread_shares(pid, a.threads, b.threads, s).c_str());
}

// Loud tones through every channel in five-second takes, knobs turning,
// for o.seconds; the DSP load sampled every 100 ms.
void busy_phase(const Options &o, vt::JackPeer &peer, Hand *hand, Load &load)
{
    const size_t take = 5 * (size_t) o.rate;
    std::vector<std::vector<float>> play;
    for (int c = 0; c < o.channels; c++)
        play.push_back(tone(1.5f + 0.1f * c, 200.0 + 97.0 * c, take, o.rate));
    double end = vt::now_ms() + o.seconds * 1000, next = vt::now_ms();
    int takes = 0, gestures = 0;
    while (vt::now_ms() < end) {
        if (takes == 0 || peer.wait_done(0)) {
            peer.start(play, take);
            takes++;
        }
        if (hand) hand->gesture(gestures++);
        else sleep_ms(20);
        if (vt::now_ms() >= next) {
            load.sample(peer.client());
            next += 100;
        }
    }
    peer.wait_done(10000);
    printf("%d takes, %d knob gestures\n", takes, gestures);
}

void idle_phase(const Options &o, vt::JackPeer &peer, Load &load)
{
    double end = vt::now_ms() + o.idle_seconds * 1000;
    while (vt::now_ms() < end) {
        sleep_ms(100);
        load.sample(peer.client());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    vt::Xvfb xvfb;
    vt::Jackd jackd(o.rate, o.period);
    if (!jackd.running() || !xvfb.conn()) return 1;
    std::string name = "soak" + vt::unique_tag();
    std::unique_ptr<vt::Proc> prog;
    Window w = None;
    if (o.program) {
        prog.reset(new vt::Proc({vt::program_path(), "-name", name, "-s", jackd.name(), "-k",
                                 std::to_string(o.channels)},
                                {"DISPLAY=" + xvfb.display()}));
        w = vt::find_window(xvfb.conn(), name);
        if (w == None) {
            fprintf(stderr, "the program did not come up:\n%s", prog->err().c_str());
            return 1;
        }
    }
    const pid_t pid = prog ? prog->pid() : -1;
    printf("%d channels, %d Hz, %d-frame periods, %s, knobs %s\n", o.channels, o.rate, o.period,
           o.program ? "through the program" : "servers alone",
           o.program && o.knobs ? "turning" : "still");
    {
        vt::JackPeer peer(jackd.name(), o.channels, "soakpeer");
        bool wired = true;
        for (int c = 1; c <= o.channels && !o.program; c++)
            wired &= peer.connect(peer.name() + ":play_" + std::to_string(c),
                                  peer.name() + ":rec_" + std::to_string(c));
        if (!(o.program ? peer.connect_to(name) : wired)) return 1;
        sleep_ms(500);
        std::unique_ptr<Hand> hand(o.program && o.knobs ? new Hand(xvfb.conn(), w) : nullptr);
        Load busy, idle;
        Snapshot s0 = snapshot(pid, jackd, peer);
        busy_phase(o, peer, hand.get(), busy);
        Snapshot s1 = snapshot(pid, jackd, peer);
        report("soak", pid, s0, s1, busy);
        // Idle: no audio, no input; the meter runs on its own time-out.
        sleep_ms(1000);
        Snapshot s2 = snapshot(pid, jackd, peer);
        idle_phase(o, peer, idle);
        Snapshot s3 = snapshot(pid, jackd, peer);
        report("idle, meter running, audio silent", pid, s2, s3, idle);
    }
    if (!prog) return 0;
    prog->signal(SIGINT);
    int status = prog->wait(5000);
    printf("program stopped with status %d\n", status);
    return status == 0 ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Private servers and processes for tests: an Xvfb, a jackd with the dummy
// driver, the program under test, and a JACK client that plays into and
// records from it. Everything started here is stopped by PID in the
// destructors, which also run when a test fails.
//
// A test that starts servers or processes, or waits, must give the same
// result on a loaded machine (CI may run it on two busy cores, beside
// other tests). So it:
// - waits for the state it needs, never for a time: wait_for() a server
//   that lists its ports, a window that exists, a handler that is
//   installed. A sleep before a check is a race; a deadline only ends a
//   hang and is generous (tens of seconds), never a measure of speed
//   (speed goals are benchmarks in bench/).
// - waits for the very thing the next step needs: the program's window
//   shows before it catches SIGINT, so wait_catches(SIGINT) comes before
//   the signal.
// - never lets a race choose what a check sees: what must be looked at
//   while it lasts is held until the check is done (JackPeer::hold), not
//   made long in the hope that it still runs; "did not happen" is checked
//   after a later event that would have come after it.
// - takes sample-exact audio in freewheel (no late cycles); in real time
//   a late cycle of any client can lose a period (JackPeer::xruns()).
// - never retries a check or widens a bound to pass; only a server start
//   that failed for want of room or time on the machine is tried again
//   (the support does that for jackd).
// - stops what it started by PID, clients before servers, also on failure.
// - keeps what it starts in its own session (spawn() makes each child a
//   process-group leader, which cannot start a session): the kernel
//   schedules a session as a group, and a server alone in a group of its
//   own has waited many seconds for busy cores.
// Before it lands, run it 20 times under load, pinned to two cores, e.g.
//   sh tools/stress-tests.sh 20 0,1 ordinary -R NAME

#ifndef VOMRA_TESTS_SUPPORT_H
#define VOMRA_TESTS_SUPPORT_H

// GoogleTest first: Xlib's macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vt {

// Milliseconds on the monotonic clock.
double now_ms();

// The deadline of a wait that only ends a hang. Generous: on cores loaded
// many times over, a program has taken over ten seconds to start or stop.
constexpr double HANG_MS = 60000;
// Polls pred every few ms until it is true or timeout_ms has passed.
template <class F>
bool wait_for(F pred, double timeout_ms = HANG_MS)
{
    double end = now_ms() + timeout_ms;
    while (!pred()) {
        if (now_ms() > end) return pred();
        struct timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

// Whether this test process runs with a /dev/shm of its own (a private
// mount namespace set up before main; VT_SHARED_SHM=1 turns it off). Its
// jackd servers, their registry and their clients are then invisible to
// other processes of the machine, and tests run side by side cannot meet
// through JACK's shared files.
bool private_shm();

// Entries in /proc/self/fd: to see that nothing was left open.
int open_fds();

// A unique tag for names of servers of this test process ("vt<pid>x<n>").
std::string unique_tag();

// A private X server with one connection held open, so that it never
// resets while the test runs. It runs with -noreset too: what xrdb loads
// into it stays when its last client goes.
class Xvfb
{
public:
    // Starts on a free display with a screen of that size (WxHxDEPTH),
    // and waits until it is ready.
    explicit Xvfb(const std::string &screen = "1024x768x24");
    ~Xvfb();                     // closes the connection, stops the server
    const std::string &display() const { return _name; }  // ":N"
    Display *conn() const { return _conn; }                // the held connection
    pid_t pid() const { return _pid; }
    void kill_server();          // SIGKILL now (for "X server goes away" tests)
    // Resource lines merged into the server's resources (RESOURCE_MANAGER)
    // with `xrdb -nocpp -merge`, as a desktop loads them; clients that
    // connect from now on see them. False when xrdb failed.
    bool merge_resources(const std::string &lines);
    // The server's resources gone again (`xrdb -remove`).
    bool remove_resources();

private:
    std::string _name;
    std::string _logfile;        // what the server printed, for describe_children()
    Display *_conn = nullptr;
    pid_t _pid = -1;
};

// A private jackd: jackd -n NAME -r -d dummy -r RATE -p PERIOD.
class Jackd
{
public:
    explicit Jackd(int rate = 48000, int period = 256);
    // The same, with jackd and the readiness probe started through a
    // command prefix, e.g. {"setpriv", "--reuid=nobody", ...} to run the
    // server as another user (JACK keeps its sockets per user).
    Jackd(int rate, int period, const std::vector<std::string> &runner);
    ~Jackd();                    // SIGTERM, wait; clears a bad death's registry entry
    const std::string &name() const { return _name; }
    pid_t pid() const { return _pid; }
    bool running() const;
    void stop();                 // orderly stop now (clients should be gone first)
    void kill_server();          // SIGKILL now; cleanup of shm happens in the destructor
    std::string log() const;     // what jackd printed so far
    // How the last stop() or kill_server() ended it: 0 for a clean exit,
    // 128+signal (141 is the SIGPIPE death), -1 while not yet stopped.
    int exit_status() const { return _status; }

private:
    std::string _name;
    std::string _logfile;
    pid_t _pid = -1;
    int _rate;
    int _period;
    std::vector<std::string> _runner;
    int _status = -1;
    bool _dirty = false;         // died badly: its registry entry must be cleared
};

// How a private PipeWire daemon is set up.
struct PipeWireSetup
{
    int rate = 48000;
    int quantum = 256;                    // fixed: the graph never runs another
    std::vector<std::string> fragments;   // files added to its pipewire.conf.d, in order
    std::string config;                   // if set, `pipewire -c` this file instead of
                                          // the system's pipewire.conf
    std::vector<std::string> env;         // "K=V" for the daemon only (e.g. LV2_PATH)
};

// A private headless PipeWire: its own runtime directory (mode 700), its own
// configuration directory, the dummy driver and a unique daemon name. Ready
// when `pw-cli info 0` answers; stopped by PID, all its files removed. No
// session manager runs: tests link ports themselves.
class PipeWire
{
public:
    explicit PipeWire(const PipeWireSetup &setup = PipeWireSetup());
    ~PipeWire();                 // SIGTERM, wait, remove the directories
    // The daemon's name: the JACK server name under pw-jack (-s) and the
    // remote of PipeWire's tools.
    const std::string &name() const { return _name; }
    const std::string &runtime_dir() const { return _runtime; }
    const std::string &config_home() const { return _config; }
    pid_t pid() const { return _pid; }
    bool running() const;
    // "K=V" entries that point a child process at this daemon.
    std::vector<std::string> env() const;
    // Points this test process at the daemon, for a JACK client linked with
    // PipeWire's libjack.
    void use_here() const;
    // argv run through pw-jack.
    std::vector<std::string> pw_jack(const std::vector<std::string> &argv) const;
    // Runs a PipeWire tool (pw-cli, pw-link, ...) on this daemon; returns its
    // exit status (-1 on time-out) and, if out is given, what it printed.
    // On cores loaded many times over, one pw-cli call has taken over 10 s.
    int tool(const std::vector<std::string> &argv, std::string *out = nullptr,
             double timeout_ms = 30000) const;
    // Links that carry data now: a new link takes a moment to become
    // active after pw-link or jack_connect return.
    int active_links() const;
    void kill_server(int sig = SIGKILL);  // signal now, wait for the end
    int exit_status() const { return _status; }
    std::string log() const;     // what the daemon printed so far

private:
    std::string _top, _runtime, _config, _name, _logfile;
    pid_t _pid = -1;
    int _status = -1;
};

// A child process with stdout and stderr captured to files.
class Proc
{
public:
    // argv[0] is the program path; env entries "K=V" are added to (or
    // replace in) the parent's environment, and an entry "K" removes K.
    Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    // The same with its standard input a pipe this object holds open (for
    // programs that end at end of input) until close_stdin().
    struct PipedStdin {};
    Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env, PipedStdin);
    ~Proc();                     // SIGKILL and reap if still running
    bool write_stdin(const std::string &text);
    void close_stdin();
    pid_t pid() const { return _pid; }
    void signal(int sig);
    // Waits for the exit; returns the exit status, 128+signal for a signal,
    // or -1 on time-out (the process is left running).
    int wait(double timeout_ms = HANG_MS);
    bool running();
    // Waits until the process has a handler of its own for sig (see
    // catches()); false after timeout_ms or once it has exited.
    bool wait_catches(int sig, double timeout_ms = HANG_MS);
    std::string out() const;
    std::string err() const;

private:
    pid_t _pid = -1;
    int _status = -1;
    bool _reaped = false;
    int _stdin = -1;             // write end of the piped standard input
    std::string _outfile, _errfile;
};

// Whether process pid has a handler of its own installed for sig (SigCgt
// in /proc/PID/status). Until then the signal has its default effect: a
// SIGINT sent as soon as the program's window shows may kill it outright.
bool catches(pid_t pid, int sig);

// Path of the program under test (the build's vomra-tarn).
std::string program_path();
// Data directory with the pictures for test runs of the program.
std::string data_dir();

// The X window of a running program, found by its WM_CLASS instance name
// on the test's display, or None after timeout_ms.
// A sanitized program on a loaded two-core machine has been seen to take
// over 10 s to show its window.
Window find_window(Display *d, const std::string &instance, double timeout_ms);
// The same for a window that must show: if it does not, it prints what
// every child of the test is doing, so that a hang shows its cause.
Window await_window(Display *d, const std::string &instance, double timeout_ms = HANG_MS);

// Prints to stderr the state and stack of every thread of every process
// this test process started (and theirs): for a check that waited in vain.
void describe_children();
// The same for one process and its children.
void describe_process(pid_t pid);

// A JACK client of the test's own with N output ports "play_i" and N input
// ports "rec_i". Connected with connect_to(), it plays the given signals
// and records what comes back, starting in the same period.
class JackPeer
{
public:
    JackPeer(const std::string &server, int channels, const std::string &name = "vtpeer");
    ~JackPeer();
    jack_client_t *client() const { return _client; }
    unsigned rate() const;
    std::string name() const;    // the client's full name, as JACK gave it
    // Connects two ports by full name; an existing connection counts.
    bool connect(const std::string &src, const std::string &dst);
    // Connects play_i -> <target>:in_i and <target>:out_i -> rec_i.
    bool connect_to(const std::string &target);
    // Sets the signal of each channel (played once, then silence) and the
    // number of frames to record; recording and playing start together in
    // the first period that begins after this call, so that connections
    // made before it are in place for the take's first frame. Returns false
    // if a take is already running. With go, the take waits for *go to
    // become true as well: takes of two peers armed with the same go begin
    // within a period of each other, however late the second is armed.
    bool start(const std::vector<std::vector<float>> &play, size_t record_frames,
               const std::atomic<bool> *go = nullptr);
    // Waits until record_frames frames are recorded.
    bool wait_done(double timeout_ms = HANG_MS);
    // While held, a take that has recorded all its frames stays running
    // (start() refuses, wait_done() waits) until the hold is let go: a
    // freewheel take may otherwise end before the test looks at it.
    void hold(bool on) { _hold.store(on, std::memory_order_release); }
    const std::vector<float> &recorded(int channel) const { return _rec[channel]; }
    // Called on the process thread after each period of a take is recorded,
    // with the number of frames recorded so far, so that a test can answer
    // what came back within that same period. Set it before start().
    void on_recorded(std::function<void(size_t)> f) { _on_recorded = std::move(f); }
    // True once the armed take has begun; its first frame was played and
    // recorded in the period that began at start_frame() (JACK frame time).
    bool started() const { return _state.load(std::memory_order_acquire) >= 2; }
    jack_nframes_t start_frame() const { return _start_frame.load(std::memory_order_acquire); }
    bool freewheel(bool on);
    // Overruns the server reported since the peer was opened: a take in
    // real time that saw one may have lost or repeated a period.
    int xruns() const { return _xruns.load(std::memory_order_relaxed); }

private:
    static int process(jack_nframes_t n, void *arg);
    jack_client_t *_client = nullptr;
    int _channels;
    std::vector<jack_port_t *> _out, _in;
    std::vector<std::vector<float>> _play, _rec;
    std::vector<float *> _ptrs_in, _ptrs_out;  // preallocated for process()
    bool _freewheeling = false;
    size_t _frames = 0, _pos = 0;
    std::atomic<int> _state{0};  // 0 idle, 1 armed, 2 running, 3 done
    std::atomic<uint32_t> _cycles{0};     // process() calls so far
    std::atomic<uint32_t> _armed_at{0};   // _cycles when the take was armed
    const std::atomic<bool> *_go = nullptr;
    std::atomic<jack_nframes_t> _start_frame{0};
    std::atomic<int> _xruns{0};
    std::atomic<bool> _hold{false};
    std::function<void(size_t)> _on_recorded;
};

}  // namespace vt

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/support/support.h"

#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern char **environ;

namespace vt {

namespace {

void sleep_ms(double ms)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)((ms - ts.tv_sec * 1000.0) * 1e6);
    nanosleep(&ts, nullptr);
}

bool keep_logs()
{
    const char *k = getenv("VT_KEEP_LOGS");
    return k && *k && strcmp(k, "0") != 0;
}

// Where logs and captured output of this test process go.
std::string tmp_dir()
{
    static std::string dir = [] {
        std::string d = std::string(VT_BINARY_DIR) + "/vt-tmp";
        mkdir(d.c_str(), 0777);
        struct stat st;
        if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) d = "/tmp";
        return d;
    }();
    return dir;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// execve does no PATH search, and the child of a threaded process must
// not do anything that allocates, so the path is resolved before fork.
std::string resolve(const std::string &prog)
{
    if (prog.find('/') != std::string::npos) return prog;
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t a = 0;
    while (a <= p.size()) {
        size_t b = p.find(':', a);
        if (b == std::string::npos) b = p.size();
        std::string cand = (b > a ? p.substr(a, b - a) : ".") + "/" + prog;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        a = b + 1;
    }
    return prog;
}

std::vector<std::string> merged_env(const std::vector<std::string> &add)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto &a : add)
            if (a.substr(0, a.find('=')) == key) replaced = true;
        if (!replaced) env.push_back(kv);
    }
    // "K" alone takes K away.
    for (const auto &a : add)
        if (a.find('=') != std::string::npos) env.push_back(a);
    return env;
}

std::vector<char *> cvec(std::vector<std::string> &v)
{
    std::vector<char *> r;
    for (auto &s : v) r.push_back(&s[0]);
    r.push_back(nullptr);
    return r;
}

// Where each child's standard error goes, for describe_children().
std::mutex output_mutex;
std::map<pid_t, std::string> output_of;

// Starts argv with stdout to outfile and stderr to errfile (the same file
// if errfile is empty). death_sig reaches the child if the test process
// dies without running its destructors (a ctest time-out, a crash).
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env_add,
            const std::string &outfile, const std::string &errfile, int death_sig,
            int stdin_fd = -1)
{
    std::vector<std::string> args = argv;
    std::string exe = resolve(args[0]);
    std::vector<std::string> env = merged_env(env_add);
    std::vector<char *> cargs = cvec(args), cenv = cvec(env);
    int out = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = errfile.empty() ? out
                              : open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, death_sig);
        if (getppid() != parent) _exit(127);
        // A process-group leader cannot start a session of its own, as
        // jackd tries to. The kernel schedules each session as a group,
        // and with the cores busy a group of one server was seen to wait
        // for the CPU for many seconds at a time while the test's group
        // ran; in the test's session the server gets its fair share.
        setpgid(0, 0);
        // Dispositions set to ignore survive exec; the child gets defaults.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) sigaction(s, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // Sockets of the test's own JACK and X connections stay behind.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execve(exe.c_str(), cargs.data(), cenv.data());
        _exit(127);
    }
    if (pid > 0) {
        std::lock_guard<std::mutex> lock(output_mutex);
        output_of[pid] = errfile.empty() ? outfile : errfile;
    }
    if (in >= 0 && in != stdin_fd) close(in);
    if (out >= 0) close(out);
    if (err >= 0 && err != out) close(err);
    return pid;
}

int decode(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for pid to exit; returns its status as decode() does, or -1 if it
// is still running after timeout_ms.
int reap(pid_t pid, double timeout_ms)
{
    double end = now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode(status);
        if (r < 0) return -2;  // not our child (already reaped)
        if (now_ms() > end) return -1;
        sleep_ms(2);
    }
}

// A SIGKILLed process always ends, but on loaded cores its exit (jackd
// freeing its threads and shared memory) has taken over five seconds; one
// not yet reaped still counts as running and still holds its server name.
// So it is waited for as long as a hung test would be.
void reap_killed(pid_t pid) { reap(pid, 60000); }

// How long jackd may take to stop in order after SIGTERM before it is
// killed, which leaves its registry entry behind. Only a deadline for a
// hang: on loaded cores an orderly stop has taken over five seconds.
const double JACKD_STOP_MS = 30000;

// sig, then wait; SIGKILL if it is still there after grace_ms.
int terminate(pid_t pid, int sig, double grace_ms)
{
    kill(pid, sig);
    int st = reap(pid, grace_ms);
    if (st == -1) {
        kill(pid, SIGKILL);
        reap_killed(pid);
        st = 128 + SIGKILL;
    }
    return st;
}

// How pid, a child of ours, stands, without reaping it: false once it is
// no child of ours (reaped, or never one); info.si_pid is 0 while it runs.
bool peek_child(pid_t pid, siginfo_t &info)
{
    memset(&info, 0, sizeof info);
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool exited(pid_t pid)
{
    siginfo_t info;
    return !peek_child(pid, info) || info.si_pid == pid;
}

// jackd keeps its registry (eight servers for the whole machine), its
// sockets and futexes in /dev/shm, and libjack names a client's socket
// after the client alone, so clients of the same name on servers of tests
// running side by side take each other's sockets. A /dev/shm of this test
// process's own, inherited by every child, keeps test runs apart; it is
// set up before main, while the process still has a single thread.
bool setup_private_shm()
{
    const char *shared = getenv("VT_SHARED_SHM");
    if (shared && *shared && strcmp(shared, "0") != 0) return false;
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Without this the new mount would show up in the parent namespace too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

const bool private_shm_active = setup_private_shm();

}  // namespace

bool private_shm() { return private_shm_active; }

double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

std::string unique_tag()
{
    static std::atomic<int> counter{0};
    return "vt" + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d)) n++;
    if (d) closedir(d);
    return n;
}

bool catches(pid_t pid, int sig)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 7, "SigCgt:") == 0)
            return (strtoull(line.c_str() + 7, nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

std::string program_path() { return VT_PROGRAM; }

std::string data_dir() { return VT_SHARE_DIR; }

// ---------------------------------------------------------------- Xvfb

namespace {

bool display_taken(int n)
{
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    return access(sock.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0;
}

// The lock file names the server that owns display n; another test that
// raced us to the same number may own it instead of our child.
bool owns_display(int n, pid_t pid)
{
    std::string s = read_file("/tmp/.X" + std::to_string(n) + "-lock");
    return atoi(s.c_str()) == pid;
}

// A server that was killed leaves its lock and socket behind; they are
// removed only while the lock still names our own (dead) server.
void remove_display_files(int n, pid_t pid)
{
    if (!owns_display(n, pid)) return;
    unlink(("/tmp/.X11-unix/X" + std::to_string(n)).c_str());
    unlink(("/tmp/.X" + std::to_string(n) + "-lock").c_str());
}

int display_number(const std::string &name) { return atoi(name.c_str() + 1); }

}  // namespace

Xvfb::Xvfb(const std::string &screen)
{
    int n = 100 + getpid() % 500;
    std::string log = tmp_dir() + "/" + unique_tag() + "-xvfb.log";
    double end = now_ms() + 20000;
    for (int tries = 0; tries < 50 && !_conn && now_ms() < end; ++tries, ++n) {
        if (display_taken(n)) continue;
        std::string name = ":" + std::to_string(n);
        pid_t pid = spawn({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp",
                           "-noreset"},
                          {}, log, "", SIGTERM);
        if (pid < 0) break;
        while (now_ms() < end) {
            if (exited(pid)) break;
            if (owns_display(n, pid)) {
                Display *d = XOpenDisplay(name.c_str());
                if (d) {
                    _conn = d;
                    _pid = pid;
                    _name = name;
                    break;
                }
            }
            sleep_ms(5);
        }
        if (!_conn && terminate(pid, SIGTERM, 3000) != 0) remove_display_files(n, pid);
    }
    if (!_conn) {
        ADD_FAILURE() << "Xvfb did not start:\n" << read_file(log);
        if (!keep_logs()) unlink(log.c_str());
    }
    _logfile = log;
}

Xvfb::~Xvfb()
{
    if (_conn) XCloseDisplay(_conn);
    _conn = nullptr;
    if (_pid > 0 && terminate(_pid, SIGTERM, 5000) != 0)
        remove_display_files(display_number(_name), _pid);
    _pid = -1;
    if (!_logfile.empty() && !keep_logs()) unlink(_logfile.c_str());
}

namespace {

bool write_file(const std::string &path, const std::string &text);

// xrdb on display with args, and its input from a file of text.
bool run_xrdb(const std::string &display, std::vector<std::string> args, const std::string &text)
{
    std::string input = tmp_dir() + "/" + unique_tag() + "-xrdb";
    if (!write_file(input, text)) return false;
    args.insert(args.begin(), "xrdb");
    args.push_back(input);
    Proc xrdb(args, {"DISPLAY=" + display});
    int status = xrdb.wait(30000);
    if (status != 0) ADD_FAILURE() << "xrdb: " << status << " " << xrdb.err();
    unlink(input.c_str());
    return status == 0;
}

}  // namespace

bool Xvfb::merge_resources(const std::string &lines)
{
    // No C preprocessor is installed here; the lines need none.
    return run_xrdb(_name, {"-nocpp", "-merge"}, lines);
}

bool Xvfb::remove_resources()
{
    return run_xrdb(_name, {"-nocpp", "-remove"}, "");
}

void Xvfb::kill_server()
{
    // Xlib's default handler ends the process when a connection breaks, so
    // the held connection goes first.
    if (_conn) XCloseDisplay(_conn);
    _conn = nullptr;
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        reap_killed(_pid);
        remove_display_files(display_number(_name), _pid);
    }
    _pid = -1;
}

// ---------------------------------------------------------------- Jackd

namespace {

// runner + words: the command started through the prefix.
std::vector<std::string> prefixed(const std::vector<std::string> &runner,
                                  const std::vector<std::string> &words)
{
    std::vector<std::string> argv = runner;
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

bool jack_ready(const std::string &name, const std::vector<std::string> &runner)
{
    Proc lsp(prefixed(runner, {"jack_lsp", "-s", name}), {"JACK_NO_START_SERVER=1"});
    // Not cut short: on busy cores a client has taken many seconds to
    // open, and one that hangs is described when this wait ends.
    if (lsp.wait() != 0) return false;
    return lsp.out().find("system:playback_1") != std::string::npos;
}

// One start attempt: the pid once the server lists its ports, else -1.
pid_t try_jackd(const std::string &name, int rate, int period, const std::string &log,
                const std::vector<std::string> &runner)
{
    pid_t pid = spawn(prefixed(runner, {"jackd", "-n", name, "-r", "-d", "dummy", "-r",
                                        std::to_string(rate), "-p", std::to_string(period)}),
                      {"JACK_NO_AUDIO_RESERVATION=1", "JACK_NO_START_SERVER=1"}, log, "", SIGTERM);
    if (pid < 0) return -1;
    // A loaded two-core machine running sanitized tests side by side has
    // been seen to take over 20 s.
    double end = now_ms() + HANG_MS;
    while (now_ms() < end) {
        if (exited(pid)) break;
        if (jack_ready(name, runner)) return pid;
        sleep_ms(10);
    }
    if (!exited(pid)) {
        fprintf(stderr, "jackd %s is not ready after %.0f s:\n", name.c_str(), HANG_MS / 1000);
        describe_process(pid);
    }
    terminate(pid, SIGTERM, 5000);
    return -1;
}

// Starts that failed for want of room or time on the machine, not because
// of anything the test asked for. The registry holds eight servers for the
// whole machine: tests running side by side wait for a free slot. And jackd
// gives its driver thread one second (a thousand 1 ms sleeps) to begin,
// then exits with "Cannot start thread"; on loaded cores that thread has
// been seen to miss it. Such a server never came up, so a new start
// retries no check of the test's.
bool worth_retrying(const std::string &log)
{
    return log.find("Too many servers already active") != std::string::npos ||
           log.find("Cannot start thread") != std::string::npos;
}

pid_t start_jackd(const std::string &name, int rate, int period, const std::string &log,
                  const std::vector<std::string> &runner = {})
{
    double end = now_ms() + 60000;
    for (;;) {
        pid_t pid = try_jackd(name, rate, period, log, runner);
        if (pid > 0) return pid;
        if (!worth_retrying(read_file(log)) || now_ms() > end) return -1;
        sleep_ms(100 + getpid() % 100);
    }
}

// Sockets and futex files of server `name`: jack_NAME_*, jack_sem.*_NAME_*.
void remove_server_files(const std::string &name)
{
    std::vector<std::string> pats = {"jack_" + name + "_*", "jack_sem.*_" + name + "_*",
                                     "jack-" + name + "*", "sem.*" + name + "*"};
    DIR *d = opendir("/dev/shm");
    if (!d) return;
    std::vector<std::string> doomed;
    while (struct dirent *e = readdir(d))
        for (const auto &p : pats)
            if (fnmatch(p.c_str(), e->d_name, 0) == 0) doomed.push_back(e->d_name);
    closedir(d);
    for (const auto &f : doomed) unlink(("/dev/shm/" + f).c_str());
}

}  // namespace

Jackd::Jackd(int rate, int period) : Jackd(rate, period, std::vector<std::string>()) {}

Jackd::Jackd(int rate, int period, const std::vector<std::string> &runner)
    : _rate(rate), _period(period), _runner(runner)
{
    _name = unique_tag();
    _logfile = tmp_dir() + "/" + _name + "-jackd.log";
    _pid = start_jackd(_name, _rate, _period, _logfile, _runner);
    if (_pid < 0) ADD_FAILURE() << "jackd " << _name << " did not start:\n" << log();
}

Jackd::~Jackd()
{
    stop();
    if (!keep_logs()) unlink(_logfile.c_str());
}

bool Jackd::running() const { return _pid > 0 && !exited(_pid); }

std::string Jackd::log() const { return read_file(_logfile); }

void Jackd::stop()
{
    if (_pid > 0) {
        _status = terminate(_pid, SIGTERM, JACKD_STOP_MS);
        _pid = -1;
        if (_status != 0) _dirty = true;
    }
    if (_dirty) {
        // A server that died badly leaves its entry in the registry; a
        // clean start and stop under the same name gives it back.
        std::string log2 = tmp_dir() + "/" + _name + "-jackd-clear.log";
        pid_t p = start_jackd(_name, _rate, _period, log2, _runner);
        if (p > 0) terminate(p, SIGTERM, JACKD_STOP_MS);
        if (!keep_logs()) unlink(log2.c_str());
        _dirty = false;
    }
    remove_server_files(_name);
}

void Jackd::kill_server()
{
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    reap_killed(_pid);
    _status = 128 + SIGKILL;
    _pid = -1;
    _dirty = true;
}

// ---------------------------------------------------------------- PipeWire

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void remove_tree(const std::string &dir)
{
    if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

std::string base_name(const std::string &path)
{
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

PipeWire::PipeWire(const PipeWireSetup &setup)
{
    char top[] = "/tmp/vt-pw-XXXXXX";  // mode 700, as a runtime directory must be
    if (!mkdtemp(top)) {
        ADD_FAILURE() << "no directory for PipeWire: " << strerror(errno);
        return;
    }
    _top = top;
    _runtime = _top + "/run";
    _config = _top + "/config";
    _name = unique_tag();
    _logfile = tmp_dir() + "/" + _name + "-pipewire.log";
    std::string pwdir = _config + "/pipewire";
    std::string main = setup.config.empty() ? "pipewire.conf" : base_name(setup.config);
    std::string confd = pwdir + "/" + main + ".d";
    bool ok = mkdir(_runtime.c_str(), 0700) == 0 && mkdir(_config.c_str(), 0700) == 0 &&
              mkdir(pwdir.c_str(), 0700) == 0 && mkdir(confd.c_str(), 0700) == 0;
    // The main file is copied beside its fragments, where PipeWire looks
    // for them.
    if (ok && !setup.config.empty()) ok = write_file(pwdir + "/" + main, read_file(setup.config));
    std::string q = std::to_string(setup.quantum);
    // No D-Bus: nothing here needs it, and without a session bus PipeWire
    // would only log that it cannot reach one.
    ok = ok && write_file(confd + "/00-vt-clock.conf",
                          "context.properties = {\n"
                          "    core.name = " + _name + "\n"
                          "    support.dbus = false\n"
                          "    default.clock.rate = " + std::to_string(setup.rate) + "\n"
                          "    default.clock.allowed-rates = [ " + std::to_string(setup.rate) + " ]\n"
                          "    default.clock.quantum = " + q + "\n"
                          "    default.clock.min-quantum = " + q + "\n"
                          "    default.clock.max-quantum = " + q + "\n"
                          "}\n");
    for (size_t i = 0; ok && i < setup.fragments.size(); ++i) {
        std::string text = read_file(setup.fragments[i]);
        if (text.empty()) ADD_FAILURE() << "empty or missing fragment " << setup.fragments[i];
        ok = write_file(confd + "/" + std::to_string(10 + i) + "-" + base_name(setup.fragments[i]),
                        text);
    }
    if (!ok) {
        ADD_FAILURE() << "cannot write PipeWire's configuration in " << _top;
        return;
    }
    std::vector<std::string> argv = {"pipewire"};
    if (!setup.config.empty()) argv = {"pipewire", "-c", main};
    std::vector<std::string> daemon_env = env();
    daemon_env.insert(daemon_env.end(), setup.env.begin(), setup.env.end());
    _pid = spawn(argv, daemon_env, _logfile, "", SIGKILL);
    bool ready = _pid > 0 && wait_for(
                                 [&] {
                                     if (exited(_pid)) return true;
                                     return tool({"pw-cli", "info", "0"}, nullptr, 5000) == 0;
                                 },
                                 60000) &&
                 !exited(_pid);
    if (!ready) ADD_FAILURE() << "pipewire " << _name << " did not start:\n" << log();
}

PipeWire::~PipeWire()
{
    if (_pid > 0) kill_server(SIGTERM);
    remove_tree(_top);
    if (!keep_logs()) unlink(_logfile.c_str());
}

bool PipeWire::running() const { return _pid > 0 && !exited(_pid); }

std::vector<std::string> PipeWire::env() const
{
    return {"XDG_RUNTIME_DIR=" + _runtime, "PIPEWIRE_RUNTIME_DIR=" + _runtime,
            "XDG_CONFIG_HOME=" + _config, "PIPEWIRE_REMOTE=" + _name};
}

void PipeWire::use_here() const
{
    for (const auto &kv : env()) {
        size_t eq = kv.find('=');
        setenv(kv.substr(0, eq).c_str(), kv.c_str() + eq + 1, 1);
    }
}

std::vector<std::string> PipeWire::pw_jack(const std::vector<std::string> &argv) const
{
    std::vector<std::string> r = {"pw-jack"};
    r.insert(r.end(), argv.begin(), argv.end());
    return r;
}

int PipeWire::tool(const std::vector<std::string> &argv, std::string *out, double timeout_ms) const
{
    Proc p(argv, env());
    int st = p.wait(timeout_ms);
    if (out) *out = p.out();
    return st;
}

int PipeWire::active_links() const
{
    std::string dump;
    if (tool({"pw-dump", "-N"}, &dump) != 0) return -1;
    // Only links have the state "active" (nodes run, idle or suspend).
    int n = 0;
    for (size_t at = 0; (at = dump.find("\"state\": \"active\"", at)) != std::string::npos; ++at) n++;
    return n;
}

void PipeWire::kill_server(int sig)
{
    if (_pid <= 0) return;
    _status = terminate(_pid, sig, 5000);
    _pid = -1;
}

std::string PipeWire::log() const { return read_file(_logfile); }

// ---------------------------------------------------------------- Proc

Proc::Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::string base = tmp_dir() + "/" + unique_tag();
    _outfile = base + ".out";
    _errfile = base + ".err";
    _pid = spawn(argv, env, _outfile, _errfile, SIGKILL);
    if (_pid < 0) _reaped = true;
}

Proc::Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env, PipedStdin)
{
    std::string base = tmp_dir() + "/" + unique_tag();
    _outfile = base + ".out";
    _errfile = base + ".err";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        _reaped = true;
        return;
    }
    _pid = spawn(argv, env, _outfile, _errfile, SIGKILL, fds[0]);
    close(fds[0]);
    _stdin = fds[1];
    if (_pid < 0) _reaped = true;
}

bool Proc::write_stdin(const std::string &text)
{
    // A child that is gone must not end the test with SIGPIPE.
    struct sigaction ign, old;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    bool ok = _stdin >= 0 && write(_stdin, text.data(), text.size()) == (ssize_t) text.size();
    sigaction(SIGPIPE, &old, nullptr);
    return ok;
}

void Proc::close_stdin()
{
    if (_stdin >= 0) close(_stdin);
    _stdin = -1;
}

Proc::~Proc()
{
    close_stdin();
    if (!_reaped && _pid > 0) {
        kill(_pid, SIGKILL);
        reap_killed(_pid);
    }
    if (!keep_logs()) {
        unlink(_outfile.c_str());
        unlink(_errfile.c_str());
    }
}

void Proc::signal(int sig)
{
    if (!_reaped && _pid > 0) kill(_pid, sig);
}

int Proc::wait(double timeout_ms)
{
    if (_reaped) return _status;
    int st = reap(_pid, timeout_ms);
    if (st == -1) {
        // Only a hang outlasts such a deadline: show where it hangs.
        if (timeout_ms >= HANG_MS) {
            fprintf(stderr, "Proc::wait: pid %d still runs after %.0f ms:\n", (int) _pid, timeout_ms);
            describe_process(_pid);
        }
        return -1;
    }
    _reaped = true;
    _status = st;
    return _status;
}

bool Proc::running()
{
    if (_reaped) return false;
    return wait(0) == -1;
}

bool Proc::wait_catches(int sig, double timeout_ms)
{
    return wait_for([&] { return !running() || catches(_pid, sig); }, timeout_ms) && running() &&
           catches(_pid, sig);
}

std::string Proc::out() const { return read_file(_outfile); }

std::string Proc::err() const { return read_file(_errfile); }

// ---------------------------------------------------------------- find_window

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

Window search(Display *d, Window w, const std::string &instance)
{
    XClassHint hint;
    if (XGetClassHint(d, w, &hint)) {
        bool match = hint.res_name && instance == hint.res_name;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (match) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return None;
    Window found = None;
    for (unsigned i = 0; i < n && found == None; ++i) found = search(d, kids[i], instance);
    if (kids) XFree(kids);
    return found;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> kids;
    DIR *d = opendir("/proc");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        int ppid = 0;
        if (paren != std::string::npos && sscanf(stat.c_str() + paren + 1, " %*c %d", &ppid) == 1 &&
            ppid == parent)
            kids.push_back(pid);
    }
    if (d) closedir(d);
    return kids;
}

void print_sockets(pid_t pid);

// What a diagnostic tool printed (nothing if it is missing); one that hangs
// is killed after a minute.
std::string capture(const std::vector<std::string> &argv, const std::string &tag)
{
    std::string out = tmp_dir() + "/" + tag + ".txt";
    pid_t tool = spawn(argv, {}, out, "", SIGKILL);
    if (tool > 0 && reap(tool, 60000) == -1) {
        kill(tool, SIGKILL);
        reap_killed(tool);
    }
    std::string text = read_file(out);
    if (!keep_logs()) unlink(out.c_str());
    return text;
}

// What each thread of pid is doing: where it sleeps in the kernel and, if
// gdb is there, its stack. Printed when a program under test did not get
// as far as the test waited for, so that a hang shows its cause.
void describe(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::string cmd = read_file(dir + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    fprintf(stderr, "== process %d: %s\n", (int)pid, cmd.c_str());
    // A child of ours that ended but is not yet reaped: how it ended is
    // most of the story.
    siginfo_t info;
    if (peek_child(pid, info) && info.si_pid == pid) {
        if (info.si_code == CLD_EXITED)
            fprintf(stderr, "it has ended with status %d\n", info.si_status);
        else
            fprintf(stderr, "it was ended by signal %d\n", info.si_status);
    }
    DIR *d = opendir((dir + "/task").c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::string t = dir + "/task/" + e->d_name;
        std::string comm = read_file(t + "/comm"), stat = read_file(t + "/stat");
        size_t paren = stat.rfind(')');
        char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        fprintf(stderr, "thread %s (%s) %c in %s\n%s", e->d_name, comm.c_str(), state,
                read_file(t + "/wchan").c_str(), read_file(t + "/stack").c_str());
    }
    if (d) closedir(d);
    std::string output;
    {
        std::lock_guard<std::mutex> lock(output_mutex);
        auto o = output_of.find(pid);
        if (o != output_of.end()) output = o->second;
    }
    if (!output.empty()) {
        std::string text = read_file(output);
        size_t from = text.size() > 2000 ? text.find('\n', text.size() - 2000) : 0;
        fprintf(stderr, "-- it printed:\n%s\n--\n",
                text.substr(from == std::string::npos ? 0 : from).c_str());
    }
    print_sockets(pid);
    if (access("/usr/bin/gdb", X_OK) != 0) return;
    fprintf(stderr, "%s",
            capture({"/usr/bin/gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex",
                     "thread apply all bt"},
                    "gdb-" + std::to_string(pid))
                .c_str());
}

// The sockets of pid with the bytes queued either way and their peers'
// inodes, and the peers themselves when another process holds them: a
// connection that stopped moving, or that leads elsewhere than expected,
// shows here.
void print_sockets(pid_t pid)
{
    std::istringstream lines(capture({"ss", "-xapn"}, "ss-" + std::to_string(pid)));
    const std::string mark = "pid=" + std::to_string(pid) + ",";
    // ss -x: netid state recv-q send-q local inode peer peer-inode users
    std::map<std::string, std::string> by_inode;
    std::vector<std::string> peers;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x && w.size() < 8;) w.push_back(x);
        if (w.size() < 8) continue;
        if (line.find(mark) != std::string::npos) {
            fprintf(stderr, "socket: %s\n", line.c_str());
            if (w[7] != "0") peers.push_back(w[7]);
        } else {
            by_inode[w[5]] = line;
        }
    }
    for (const auto &p : peers) {
        auto found = by_inode.find(p);
        if (found != by_inode.end()) fprintf(stderr, "  its peer: %s\n", found->second.c_str());
    }
}

void describe_tree(pid_t parent)
{
    for (pid_t kid : children_of(parent)) {
        describe(kid);
        describe_tree(kid);
    }
}

}  // namespace

void describe_children() { describe_tree(getpid()); }

void describe_process(pid_t pid)
{
    describe(pid);
    describe_tree(pid);
}

Window find_window(Display *d, const std::string &instance, double timeout_ms)
{
    Window found = None;
    wait_for(
        [&] {
            // Windows may vanish while the tree is walked.
            XSync(d, False);
            auto old = XSetErrorHandler(ignore_x_error);
            found = search(d, DefaultRootWindow(d), instance);
            XSync(d, False);
            XSetErrorHandler(old);
            return found != None;
        },
        timeout_ms);
    return found;
}

namespace {

// Every window under w with its name and whether it is mapped, one a line.
void list_windows(Display *d, Window w, int depth)
{
    XClassHint hint;
    std::string name = "(no class hint)";
    if (XGetClassHint(d, w, &hint)) {
        name = hint.res_name ? hint.res_name : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    XWindowAttributes wa;
    bool mapped = XGetWindowAttributes(d, w, &wa) && wa.map_state != IsUnmapped;
    fprintf(stderr, "%*s0x%lx %s%s\n", 2 * depth, "", w, name.c_str(), mapped ? "" : " (unmapped)");
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) list_windows(d, kids[i], depth + 1);
    if (kids) XFree(kids);
}

// What the server holds for each of its clients, by resource type: a
// client whose requests the server never ran shows no windows here,
// whatever the client itself believes it made.
void list_clients(Display *d)
{
    int event_base, error_base, n = 0;
    XResClient *clients = nullptr;
    if (!XResQueryExtension(d, &event_base, &error_base) || !XResQueryClients(d, &n, &clients)) {
        fprintf(stderr, "(the server cannot list its clients)\n");
        return;
    }
    XID ours = XAllocID(d);
    for (int i = 0; i < n; ++i) {
        fprintf(stderr, "client 0x%lx", clients[i].resource_base);
        XResClientIdSpec asked = {clients[i].resource_base, XRES_CLIENT_ID_PID_MASK};
        long nids = 0;
        XResClientIdValue *ids = nullptr;
        // Client 0 would ask about every client; the server's own has no pid.
        if (clients[i].resource_base != 0 &&
            XResQueryClientIds(d, 1, &asked, &nids, &ids) == Success) {
            for (long k = 0; k < nids; ++k) {
                pid_t pid = XResGetClientPid(&ids[k]);
                if (pid > 0) fprintf(stderr, " (pid %d)", (int)pid);
            }
            XResClientIdsDestroy(nids, ids);
        }
        fputc(':', stderr);
        int types = 0;
        XResType *res = nullptr;
        if (XResQueryClientResources(d, clients[i].resource_base, &types, &res)) {
            for (int t = 0; t < types; ++t) {
                char *name = XGetAtomName(d, res[t].resource_type);
                fprintf(stderr, " %s %u", name ? name : "?", res[t].count);
                if (name) XFree(name);
            }
            XFree(res);
        }
        bool mine = (ours & ~clients[i].resource_mask) == clients[i].resource_base;
        fprintf(stderr, "%s\n", mine ? " (this test)" : "");
    }
    if (clients) XFree(clients);
}

}  // namespace

Window await_window(Display *d, const std::string &instance, double timeout_ms)
{
    Window w = find_window(d, instance, timeout_ms);
    if (w == None) {
        fprintf(stderr, "await_window: no window \"%s\" after %.0f ms; the display has:\n",
                instance.c_str(), timeout_ms);
        XSync(d, False);
        auto old = XSetErrorHandler(ignore_x_error);
        list_windows(d, DefaultRootWindow(d), 1);
        fprintf(stderr, "and holds for its clients:\n");
        list_clients(d);
        XSync(d, False);
        XSetErrorHandler(old);
        fprintf(stderr, "asked on fd %d; the test's sockets:\n", ConnectionNumber(d));
        print_sockets(getpid());
        fprintf(stderr, "and what runs:\n");
        describe_children();
    }
    return w;
}

// ---------------------------------------------------------------- JackPeer

JackPeer::JackPeer(const std::string &server, int channels, const std::string &name)
    : _channels(channels), _play(channels), _rec(channels)
{
    jack_status_t status;
    _client = jack_client_open(name.c_str(), (jack_options_t)(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (!_client) {
        ADD_FAILURE() << "JackPeer cannot open a client on " << server;
        return;
    }
    for (int i = 1; i <= channels; ++i) {
        std::string p = "play_" + std::to_string(i), r = "rec_" + std::to_string(i);
        _out.push_back(jack_port_register(_client, p.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        _in.push_back(jack_port_register(_client, r.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    _ptrs_out.resize(channels);
    _ptrs_in.resize(channels);
    jack_set_process_callback(_client, process, this);
    jack_set_xrun_callback(
        _client,
        [](void *arg) {
            static_cast<JackPeer *>(arg)->_xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        this);
    if (jack_activate(_client) != 0) ADD_FAILURE() << "JackPeer cannot activate";
}

JackPeer::~JackPeer()
{
    if (!_client) return;
    if (_freewheeling) jack_set_freewheel(_client, 0);
    jack_deactivate(_client);
    jack_client_close(_client);
}

unsigned JackPeer::rate() const { return _client ? jack_get_sample_rate(_client) : 0; }

std::string JackPeer::name() const { return _client ? jack_get_client_name(_client) : ""; }

bool JackPeer::connect(const std::string &src, const std::string &dst)
{
    if (!_client) return false;
    int r = jack_connect(_client, src.c_str(), dst.c_str());
    return r == 0 || r == EEXIST;
}

bool JackPeer::connect_to(const std::string &target)
{
    bool ok = true;
    std::string me = name();
    for (int i = 1; i <= _channels; ++i) {
        std::string n = std::to_string(i);
        ok &= connect(me + ":play_" + n, target + ":in_" + n);
        ok &= connect(target + ":out_" + n, me + ":rec_" + n);
    }
    return ok;
}

bool JackPeer::start(const std::vector<std::vector<float>> &play, size_t record_frames,
                     const std::atomic<bool> *go)
{
    int s = _state.load(std::memory_order_acquire);
    if (!_client || s == 1 || s == 2) return false;
    for (int c = 0; c < _channels; ++c) {
        _play[c] = c < (int)play.size() ? play[c] : std::vector<float>();
        _rec[c].assign(record_frames, 0.0f);
    }
    _frames = record_frames;
    _go = go;
    _armed_at.store(_cycles.load(std::memory_order_acquire), std::memory_order_relaxed);
    _state.store(1, std::memory_order_release);
    return true;
}

bool JackPeer::wait_done(double timeout_ms)
{
    return wait_for([&] { return _state.load(std::memory_order_acquire) == 3; }, timeout_ms);
}

bool JackPeer::freewheel(bool on)
{
    if (!_client) return false;
    if (jack_set_freewheel(_client, on ? 1 : 0) != 0) return false;
    _freewheeling = on;
    return true;
}

int JackPeer::process(jack_nframes_t n, void *arg)
{
    JackPeer *p = static_cast<JackPeer *>(arg);
    const uint32_t cycle = p->_cycles.load(std::memory_order_relaxed) + 1;
    p->_cycles.store(cycle, std::memory_order_release);
    int s = p->_state.load(std::memory_order_acquire);
    // A period under way when the take was armed, or the one after it,
    // may have begun before the connections made just before it took
    // effect: the server switches to a new graph only as a period begins,
    // and the next period can begin while this callback is still late.
    // The take's first period is the one after a whole callback ran
    // unarmed.
    if (s == 1 && cycle - p->_armed_at.load(std::memory_order_relaxed) >= 2 &&
        (!p->_go || p->_go->load(std::memory_order_acquire))) {
        p->_pos = 0;
        s = 2;
        p->_start_frame.store(jack_last_frame_time(p->_client), std::memory_order_relaxed);
        p->_state.store(2, std::memory_order_release);
    }
    for (int c = 0; c < p->_channels; ++c) {
        p->_ptrs_in[c] = static_cast<float *>(jack_port_get_buffer(p->_in[c], n));
        p->_ptrs_out[c] = static_cast<float *>(jack_port_get_buffer(p->_out[c], n));
    }
    // What came in is taken before anything goes out: an input fed straight
    // from one of our own outputs may share its buffer.
    if (s == 2 && p->_pos < p->_frames) {
        size_t k = std::min<size_t>(n, p->_frames - p->_pos);
        for (int c = 0; c < p->_channels; ++c)
            std::copy(p->_ptrs_in[c], p->_ptrs_in[c] + k, p->_rec[c].begin() + p->_pos);
        if (p->_on_recorded) p->_on_recorded(p->_pos + k);
    }
    for (int c = 0; c < p->_channels; ++c) {
        float *out = p->_ptrs_out[c];
        const std::vector<float> &src = p->_play[c];
        for (jack_nframes_t i = 0; i < n; ++i) {
            size_t j = p->_pos + i;
            out[i] = (s == 2 && j < src.size()) ? src[j] : 0.0f;
        }
    }
    if (s == 2) {
        p->_pos += n;
        if (p->_pos >= p->_frames && !p->_hold.load(std::memory_order_acquire)) {
            p->_state.store(3, std::memory_order_release);
        }
    }
    return 0;
}

}  // namespace vt

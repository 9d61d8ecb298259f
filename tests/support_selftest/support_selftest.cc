// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The test helpers themselves: servers come up, stay private, go away
// without leaving anything behind, and a JackPeer records sample-exactly.

#include "tests/support/support.h"

#include <X11/Xutil.h>
#include <dirent.h>
#include <fnmatch.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Files in /dev/shm that belong to the JACK server `name`.
std::vector<std::string> server_files(const std::string &name)
{
    std::vector<std::string> found;
    DIR *d = opendir("/dev/shm");
    if (!d) return found;
    while (struct dirent *e = readdir(d))
        if (strstr(e->d_name, ("_" + name + "_").c_str()) || strstr(e->d_name, ("-" + name).c_str()))
            found.push_back(e->d_name);
    closedir(d);
    return found;
}

// Whether the registry still holds an entry naming server `name`.
bool in_registry(const std::string &name)
{
    std::ifstream f("/dev/shm/jack-shm-registry", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str().find(":" + name + ":") != std::string::npos;
}

// /dev/shm as the process that started the test sees it.
std::string machine_shm() { return "/proc/" + std::to_string(getppid()) + "/root/dev/shm"; }

std::string lsp(const std::string &server)
{
    vt::Proc p({"jack_lsp", "-s", server}, {"JACK_NO_START_SERVER=1"});
    EXPECT_EQ(p.wait(), 0) << p.err();
    return p.out();
}

bool answers(const std::string &display)
{
    Display *d = XOpenDisplay(display.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
}

}  // namespace

TEST(Xvfb, StartsAnswersAndIsGoneAfterDestruction)
{
    std::string name;
    pid_t pid;
    {
        vt::Xvfb a, b;
        ASSERT_NE(a.conn(), nullptr);
        ASSERT_NE(b.conn(), nullptr);
        EXPECT_NE(a.display(), b.display());
        EXPECT_TRUE(answers(a.display()));
        EXPECT_TRUE(answers(b.display()));
        EXPECT_EQ(DisplayWidth(a.conn(), DefaultScreen(a.conn())), 1024);
        EXPECT_EQ(DefaultDepth(a.conn(), DefaultScreen(a.conn())), 24);
        name = a.display();
        pid = a.pid();
    }
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_FALSE(answers(name));
    EXPECT_FALSE(exists("/tmp/.X11-unix/X" + name.substr(1)));
    EXPECT_FALSE(exists("/tmp/.X" + name.substr(1) + "-lock"));
}

TEST(Xvfb, KillServerLeavesTheTestRunning)
{
    vt::Xvfb x;
    std::string name = x.display();
    x.kill_server();
    EXPECT_EQ(x.conn(), nullptr);
    EXPECT_FALSE(answers(name));
    EXPECT_FALSE(exists("/tmp/.X11-unix/X" + name.substr(1)));
    EXPECT_FALSE(exists("/tmp/.X" + name.substr(1) + "-lock"));
}

TEST(FindWindow, FindsByInstanceNameOnly)
{
    vt::Xvfb x;
    Display *d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    Window w = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint = {const_cast<char *>("vtprobe"), const_cast<char *>("Vtclass")};
    XSetClassHint(d, w, &hint);
    XFlush(d);
    EXPECT_EQ(vt::find_window(x.conn(), "vtprobe", 5000), w);
    EXPECT_EQ(vt::find_window(x.conn(), "Vtclass", 200), (Window)None);
    EXPECT_EQ(vt::find_window(x.conn(), "vtprob", 200), (Window)None);
    XCloseDisplay(d);
    EXPECT_EQ(vt::find_window(x.conn(), "vtprobe", 200), (Window)None);
}

TEST(AwaitWindow, AWindowThatNeverShowsIsReportedWithWhatTheDisplayHas)
{
    vt::Xvfb x;
    Display *d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XClassHint hint = {const_cast<char *>("vtthere"), const_cast<char *>("Vtclass")};
    XSetClassHint(d, w, &hint);
    XSync(d, False);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vt::await_window(x.conn(), "vtabsent", 200), (Window) None);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("await_window: no window \"vtabsent\" after 200 ms"), std::string::npos) << out;
    char line[64];
    snprintf(line, sizeof line, "0x%lx vtthere (unmapped)\n", w);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The server's own count of the other client's windows.
    EXPECT_NE(out.find(" WINDOW 1 "), std::string::npos) << out;
    EXPECT_NE(out.find("(this test)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("== process " + std::to_string(x.pid()) + ": Xvfb"), std::string::npos) << out;
    XCloseDisplay(d);
}

// What a hung child was doing is all a failed wait can show of its cause.
TEST(DescribeChildren, ShowsEveryThreadOfEveryChildAndItsChildren)
{
    vt::Proc p({"sh", "-c", "echo started >&2; sleep 30 & wait"});
    std::string kids = "/proc/" + std::to_string(p.pid()) + "/task/" + std::to_string(p.pid()) + "/children";
    // sleep is running once it sleeps, not merely forked.
    ASSERT_TRUE(vt::wait_for([&] {
        std::ifstream f(kids);
        int kid = 0;
        if (!(f >> kid)) return false;
        std::ifstream w("/proc/" + std::to_string(kid) + "/wchan");
        std::string wchan;
        return w >> wchan && wchan == "hrtimer_nanosleep";
    }));
    testing::internal::CaptureStderr();
    vt::describe_children();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("== process " + std::to_string(p.pid()) + ": sh -c echo started"),
              std::string::npos) << out;
    EXPECT_NE(out.find("-- it printed:\nstarted\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": sleep 30"), std::string::npos) << out;
    EXPECT_NE(out.find("(sleep) S in hrtimer_nanosleep"), std::string::npos) << out;
    if (access("/usr/bin/gdb", X_OK) == 0) {
        EXPECT_NE(out.find("nanosleep"), std::string::npos) << out;
    }
}

// A child that has ended shows how, before anyone reaps it.
TEST(DescribeChildren, ShowsHowAnEndedChildEnded)
{
    struct Case {
        const char *script, *says;
    } cases[] = {
        {"echo gone >&2; exit 3", "it has ended with status 3\n"},
        {"kill -TERM $$", "it was ended by signal 15\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        vt::Proc p({"sh", "-c", c.script});
        // Ended, and not reaped: a zombie.
        ASSERT_TRUE(vt::wait_for([&] {
            std::ifstream f("/proc/" + std::to_string(p.pid()) + "/stat");
            std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            size_t paren = stat.rfind(')');
            return paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0;
        }));
        testing::internal::CaptureStderr();
        vt::describe_children();
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("== process " + std::to_string(p.pid()) + ":"), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

TEST(Proc, ReportsStatusOutputAndEnvironment)
{
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"sh", "-c", "echo \"$VT_A $HOME\"; echo e >&2; exit 3"}, 3, "x /h\n", "e\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
        {{"/nonexistent/prog"}, 127, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.back());
        vt::Proc p(c.argv, {"VT_A=x", "HOME=/h"});
        EXPECT_EQ(p.wait(), c.status);
        EXPECT_FALSE(p.running());
        EXPECT_EQ(p.out(), c.out);
        EXPECT_EQ(p.err(), c.err);
    }
}

TEST(Proc, TimesOutThenStopsBySignal)
{
    vt::Proc p({"sleep", "30"});
    EXPECT_EQ(p.wait(50), -1);
    EXPECT_TRUE(p.running());
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 128 + SIGINT);
}

TEST(Proc, DestructorKillsWhatStillRuns)
{
    pid_t pid;
    {
        vt::Proc p({"sleep", "30"});
        pid = p.pid();
        EXPECT_TRUE(p.running());
    }
    EXPECT_EQ(kill(pid, 0), -1);
}

// Without it, parallel tests collide: the registry holds eight servers for
// the machine, and clients of one name on different servers share a socket.
TEST(Jackd, ServersLiveInAPrivateShm)
{
    ASSERT_TRUE(vt::private_shm());
    vt::Jackd j;
    ASSERT_TRUE(j.running()) << j.log();
    struct stat mine, machine;
    ASSERT_EQ(stat("/dev/shm", &mine), 0);
    ASSERT_EQ(stat(machine_shm().c_str(), &machine), 0);
    EXPECT_NE(mine.st_dev, machine.st_dev);
    EXPECT_FALSE(exists(machine_shm() + "/jack_" + j.name() + "_0_0"));
    EXPECT_TRUE(exists("/dev/shm/jack_" + j.name() + "_0_0"));
}

// One process can hold clients of one server at a time only (libjack keeps
// the server's sample rate and buffers process-wide), so the second server
// is looked at from outside while the first has a client of ours.
TEST(Jackd, TwoRunSideBySide)
{
    vt::Jackd a, b(44100, 128);
    ASSERT_TRUE(a.running()) << a.log();
    ASSERT_TRUE(b.running()) << b.log();
    EXPECT_NE(a.name(), b.name());
    {
        vt::JackPeer pa(a.name(), 1, "vtside");
        ASSERT_NE(pa.client(), nullptr);
        EXPECT_EQ(pa.rate(), 48000u);
        EXPECT_NE(lsp(a.name()).find("vtside:play_1"), std::string::npos);
        std::string other = lsp(b.name());
        EXPECT_NE(other.find("system:playback_1"), std::string::npos);
        EXPECT_EQ(other.find("vtside"), std::string::npos);
    }
    vt::JackPeer pb(b.name(), 1);
    ASSERT_NE(pb.client(), nullptr);
    EXPECT_EQ(pb.rate(), 44100u);
    EXPECT_EQ(jack_get_buffer_size(pb.client()), 128u);
}

// Every way a server can end leaves no files and no registry entry.
TEST(Jackd, EndsWithoutLeftovers)
{
    enum Way { PeerClosedFirst, StoppedUnderPeer, Killed };
    for (Way way : {PeerClosedFirst, StoppedUnderPeer, Killed}) {
        SCOPED_TRACE(way);
        vt::Jackd j;
        ASSERT_TRUE(j.running()) << j.log();
        pid_t pid = j.pid();
        EXPECT_FALSE(server_files(j.name()).empty());
        EXPECT_TRUE(in_registry(j.name()));
        {
            vt::JackPeer p(j.name(), 2);
            ASSERT_NE(p.client(), nullptr);
            ASSERT_TRUE(p.connect(p.name() + ":play_1", "system:playback_1"));
            ASSERT_TRUE(p.connect("system:capture_1", p.name() + ":rec_1"));
            if (way == StoppedUnderPeer) j.stop();
            if (way == Killed) j.kill_server();
        }
        j.stop();
        // Stopped under a client, jackd sometimes exits 0, sometimes dies of SIGPIPE.
        int want = way == PeerClosedFirst ? 0 : way == Killed ? 128 + SIGKILL : j.exit_status();
        EXPECT_EQ(j.exit_status(), want);
        EXPECT_FALSE(j.running());
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(server_files(j.name()), std::vector<std::string>());
        EXPECT_FALSE(in_registry(j.name()));
    }
}

namespace {

// A client that copies in_1 to out_1, standing in for the program.
struct Passthrough {
    jack_client_t *client;
    jack_port_t *in, *out;
    explicit Passthrough(const std::string &server)
    {
        client = jack_client_open("vtpass", (jack_options_t)(JackNoStartServer | JackServerName),
                                  nullptr, server.c_str());
        in = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, process, this);
        jack_activate(client);
    }
    ~Passthrough()
    {
        jack_deactivate(client);
        jack_client_close(client);
    }
    static int process(jack_nframes_t n, void *arg)
    {
        auto *p = static_cast<Passthrough *>(arg);
        auto *i = static_cast<float *>(jack_port_get_buffer(p->in, n));
        auto *o = static_cast<float *>(jack_port_get_buffer(p->out, n));
        std::copy(i, i + n, o);
        return 0;
    }
};

std::vector<float> ramp(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (float)(i + 1) / 8192.0f;
    return v;
}

// rec must be `offset` zeros, then play, then zeros.
void expect_delayed(const std::vector<float> &rec, const std::vector<float> &play, size_t offset)
{
    for (size_t k = 0; k < rec.size(); ++k) {
        float want = (k >= offset && k - offset < play.size()) ? play[k - offset] : 0.0f;
        if (rec[k] != want) {
            ADD_FAILURE() << "sample " << k << ": " << rec[k] << " != " << want;
            return;
        }
    }
}

}  // namespace

// Played straight back into its own input, or through another client, the
// take comes back exactly one period late. Through another client only in
// freewheel: in real time a late cycle of that client (this jackd runs
// without real-time scheduling) loses a period.
TEST(JackPeer, RecordsWhatItPlaysOnePeriodLate)
{
    const int period = 256;
    struct Case {
        bool through, freewheel;
        const char *what;
    } cases[] = {
        {false, false, "own loop, real time"},
        {false, true, "own loop, freewheel"},
        {true, true, "through a client, freewheel"},
    };
    vt::Jackd j(48000, period);
    ASSERT_TRUE(j.running()) << j.log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::JackPeer p(j.name(), 1);
        ASSERT_NE(p.client(), nullptr);
        std::unique_ptr<Passthrough> pass;
        if (c.through) {
            pass.reset(new Passthrough(j.name()));
            ASSERT_TRUE(p.connect_to(jack_get_client_name(pass->client)));
        } else {
            ASSERT_TRUE(p.connect(p.name() + ":play_1", p.name() + ":rec_1"));
        }
        if (c.freewheel) {
            ASSERT_TRUE(p.freewheel(true));
        }
        std::vector<float> play = ramp(c.freewheel ? 48000 : 4800);
        size_t frames = play.size() + 3 * period + 17;
        for (int take = 0; take < 2; ++take) {
            SCOPED_TRACE(take);
            // Held, the take cannot end before the second start is asked.
            p.hold(true);
            ASSERT_TRUE(p.start({play}, frames));
            EXPECT_FALSE(p.start({play}, frames));
            EXPECT_FALSE(p.wait_done(0));
            p.hold(false);
            ASSERT_TRUE(p.wait_done(20000));
            ASSERT_EQ(p.recorded(0).size(), frames);
            expect_delayed(p.recorded(0), play, period);
        }
        if (c.freewheel) {
            ASSERT_TRUE(p.freewheel(false));
        }
    }
}

TEST(JackPeer, PlaysEachChannelItsOwnSignal)
{
    vt::Jackd j;
    ASSERT_TRUE(j.running()) << j.log();
    vt::JackPeer p(j.name(), 3);
    ASSERT_NE(p.client(), nullptr);
    for (int c = 1; c <= 3; ++c) {
        // Crossed: play_c comes back on rec_(4-c).
        std::string n = std::to_string(c), m = std::to_string(4 - c);
        ASSERT_TRUE(p.connect(p.name() + ":play_" + n, p.name() + ":rec_" + m));
    }
    std::vector<std::vector<float>> play = {ramp(1000), std::vector<float>(700, -0.5f)};
    ASSERT_TRUE(p.freewheel(true));
    ASSERT_TRUE(p.start(play, 2000));
    ASSERT_TRUE(p.wait_done(20000));
    expect_delayed(p.recorded(2), play[0], 256);
    expect_delayed(p.recorded(1), play[1], 256);
    expect_delayed(p.recorded(0), {}, 256);
    ASSERT_TRUE(p.freewheel(false));
}

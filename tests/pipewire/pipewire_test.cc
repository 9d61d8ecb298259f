// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program on PipeWire's JACK, as desktop users run it: `pw-jack
// vomra-tarn` on a private headless PipeWire with no session manager. The
// test's own JACK clients use PipeWire's libjack too (this binary's run
// path) and link the ports themselves.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pipewire/follow.h"
#include "tests/support/support.h"

namespace {

// argv run with PIPEWIRE_REMOTE removed from its environment.
std::vector<std::string> without_remote(const std::vector<std::string> &argv)
{
    std::vector<std::string> r = {"env", "-u", "PIPEWIRE_REMOTE"};
    r.insert(r.end(), argv.begin(), argv.end());
    return r;
}

using vt_pw::Follow;
using vt_pw::follow;
using vt_pw::noise;

const unsigned RATE = 48000;
const int CHANNELS = 2;
const size_t DELAY = 64;  // the limiter's look-ahead at 48 kHz
// Room in a take's recording for the recorder's head start on the player,
// which a loaded machine stretches (1280 frames seen).
const long HEAD_START = 8192;

// Whether this process's libjack is PipeWire's and not the JACK server's.
bool pipewire_libjack()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/pipewire-0.3/jack/libjack.so") != std::string::npos) return true;
    return false;
}

std::vector<float> sine(float amplitude, double hz, size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++)
        v[i] = amplitude * (float) sin(2 * M_PI * hz * (double) i / RATE);
    return v;
}

// PipeWire's dummy driver does not wait for a late client: a sanitized
// program, several times slower, misses cycles by the dozen on a busy
// machine, and its takes would measure the machine, not the program.
#ifdef VT_SANITIZED
#define SKIP_REAL_TIME_TAKES() GTEST_SKIP() << "real-time takes need an unsanitized program"
#else
#define SKIP_REAL_TIME_TAKES() (void) 0
#endif

class OnPipeWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pw.running()) << pw.log();
        pw.use_here();
        name = "pw" + vt::unique_tag();
        // -s alone chooses the daemon: PIPEWIRE_REMOTE would win over it.
        prog.reset(new vt::Proc(without_remote(pw.pw_jack({vt::program_path(), "-name", name,
                                                           "-k", "2", "-s", pw.name()})),
                                with_display(pw.env())));
        ASSERT_NE(vt::await_window(xvfb.conn(), name), (Window) None) << prog->err();
        player.reset(new vt::JackPeer(pw.name(), CHANNELS, "player"));
        recorder.reset(new vt::JackPeer(pw.name(), CHANNELS, "recorder"));
        ASSERT_TRUE(pipewire_libjack()) << "the test's JACK clients do not use PipeWire's libjack";
        ASSERT_TRUE(vt::wait_for([&] { return ports().size() == 2u * CHANNELS; }))
            << prog->err();
        for (int c = 1; c <= CHANNELS; c++) {
            std::string n = std::to_string(c);
            ASSERT_TRUE(player->connect(player->name() + ":play_" + n, name + ":in_" + n));
            ASSERT_TRUE(recorder->connect(name + ":out_" + n, recorder->name() + ":rec_" + n));
        }
        // jack_connect returns before PipeWire has set the link up.
        ASSERT_TRUE(vt::wait_for([&] { return pw.active_links() == 2 * CHANNELS; }))
            << pw.active_links() << " links active";
    }
    std::vector<std::string> with_display(std::vector<std::string> env)
    {
        env.push_back("DISPLAY=" + xvfb.display());
        return env;
    }
    // The program's ports, as PipeWire's JACK shows them.
    std::vector<std::string> ports()
    {
        std::vector<std::string> r;
        const char **p = jack_get_ports(player->client(), (name + ":.*").c_str(), nullptr, 0);
        for (int i = 0; p && p[i]; i++) r.push_back(p[i]);
        jack_free(p);
        std::sort(r.begin(), r.end());
        return r;
    }
    // Plays sig in real time and records as long; returns the offset of the
    // recording against what was played, in frames (from the frame times
    // at which the two takes began).
    long take(const std::vector<std::vector<float>> &sig, size_t frames)
    {
        // The recorder runs first, so that the whole take is in its record.
        EXPECT_TRUE(recorder->start({}, frames));
        EXPECT_TRUE(vt::wait_for([&] { return recorder->started(); }));
        EXPECT_TRUE(player->start(sig, frames));
        EXPECT_TRUE(recorder->wait_done(30000)) << prog->err();
        EXPECT_TRUE(player->wait_done(30000));
        return (long) player->start_frame() - (long) recorder->start_frame();
    }

    // SIGINT ends the program with status 0. On cores loaded many times over
    // its stop (the JACK client's deactivation and close through PipeWire)
    // has taken over 10 s; a hang would never end.
    void stop_with_sigint()
    {
        // The window shows before the handler is in: until then SIGINT kills.
        ASSERT_TRUE(prog->wait_catches(SIGINT)) << prog->err();
        double t0 = vt::now_ms();
        prog->signal(SIGINT);
        int status = prog->wait(60000);
        EXPECT_EQ(status, 0) << (status == -1 ? "still running 60 s after SIGINT\n" : "")
                             << prog->err();
        double took = vt::now_ms() - t0;
        if (took > 5000) printf("[ pipewire ] the stop took %.0f ms\n", took);
    }

    // Plays noise 12 dB under the threshold; it must come back bit for bit,
    // `delay` frames late.
    void expect_quiet_passes(long delay)
    {
        const size_t frames = RATE / 2;
        std::vector<std::vector<float>> quiet = {noise(0.25f, frames, 1), noise(0.25f, frames, 2)};
        long offset = take(quiet, frames + HEAD_START + 1024);
        ASSERT_GE(offset, 0);
        ASSERT_LE(offset, HEAD_START) << "the recorder began too long before the player";
        for (int c = 0; c < CHANNELS; c++) {
            SCOPED_TRACE("channel " + std::to_string(c + 1));
            const std::vector<float> &rec = recorder->recorded(c);
            size_t onset = std::find_if(rec.begin(), rec.end(), [](float x) { return x != 0; }) -
                           rec.begin();
            ASSERT_LT(onset, rec.size()) << "nothing came back";
            EXPECT_EQ((long) onset - offset, delay) << "delay in frames";
            Follow f = follow(quiet[c], rec, offset + delay);
            EXPECT_EQ(f.wrong, 0u) << "samples changed of " << frames;
            EXPECT_GE(f.reached, frames) << "the recording ended early";
            EXPECT_LE(f.skips, vt_pw::skip_limit(frames)) << "cycles skipped";
            if (f.skips) printf("[ pipewire ] channel %d: %zu skips\n", c + 1, f.skips);
        }
    }

    vt::Xvfb xvfb;
    vt::PipeWire pw;  // 48 kHz, quanta of 256
    std::string name;
    std::unique_ptr<vt::Proc> prog;
    std::unique_ptr<vt::JackPeer> player, recorder;
};

TEST_F(OnPipeWire, PassesQuietAudioUnchangedLimitsLoudAudioAndStopsOnSigint)
{
    SKIP_REAL_TIME_TAKES();
    EXPECT_EQ(ports(), (std::vector<std::string>{name + ":in_1", name + ":in_2",
                                                 name + ":out_1", name + ":out_2"}));
    const char **types = jack_get_ports(player->client(), (name + ":in_1").c_str(),
                                        "32 bit float mono audio", 0);
    EXPECT_TRUE(types && types[0]) << "in_1 is not a 32 bit float mono audio port";
    jack_free(types);
    ASSERT_EQ(player->rate(), RATE);

    // Quiet: 12 dB under the threshold, passed bit for bit, 64 frames late.
    expect_quiet_passes(DELAY);

    // Loud: 12 dB over a 0 dB threshold comes out at the threshold, within
    // the engine's overshoot, which grows with level and frequency (at most
    // 1.0044 measured for sines 30 dB over; a skipped cycle's jump is a
    // step of many frequencies).
    const size_t frames = RATE / 2;
    std::vector<std::vector<float>> loud = {sine(4.0f, 997, frames), sine(4.0f, 501, frames)};
    take(loud, frames + HEAD_START + 1024);
    for (int c = 0; c < CHANNELS; c++) {
        const std::vector<float> &rec = recorder->recorded(c);
        float peak = 0;
        for (float x : rec) peak = std::max(peak, fabsf(x));
        EXPECT_LE(peak, 1.0045f) << "channel " << c + 1;
        EXPECT_GE(peak, 0.99f) << "channel " << c + 1;
    }

    stop_with_sigint();
}

// The program has no sample-rate callback: when PipeWire moves the graph to
// another rate, it keeps the set-up of the rate it started with (the delay
// of 48 kHz, 64 frames, where 44.1 kHz would give 56) and still passes
// audio unchanged.
TEST_F(OnPipeWire, KeepsTheRateItStartedWithWhenTheGraphSwitches)
{
    SKIP_REAL_TIME_TAKES();
    ASSERT_EQ(pw.tool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}), 0);
    ASSERT_TRUE(vt::wait_for([&] { return player->rate() == 44100; })) << player->rate();
    expect_quiet_passes(DELAY);
    stop_with_sigint();
}

TEST_F(OnPipeWire, EndsWithStatusZeroWhenTheDaemonIsKilled)
{
    // Audio is flowing through the program when the daemon goes.
    const size_t frames = 2 * RATE;
    ASSERT_TRUE(player->start({noise(0.5f, frames, 3), noise(0.5f, frames, 4)}, frames));
    ASSERT_TRUE(vt::wait_for([&] { return player->started(); }));
    pw.kill_server(SIGKILL);
    int status = prog->wait();
    EXPECT_EQ(status, 0) << (status == -1 ? "still running a minute after the daemon died\n" : "")
                         << prog->err();
}

// Under pw-jack, -s names a PipeWire daemon: one that does not exist is
// refused as a missing JACK server is, unless PIPEWIRE_REMOTE (pw-jack -r)
// names one, which wins over -s.
TEST(PipeWireDaemonName, AnUnknownOneIsRefusedUnlessPipeWireRemoteIsSet)
{
    vt::Xvfb xvfb;
    vt::PipeWire pw;
    ASSERT_TRUE(pw.running()) << pw.log();
    std::vector<std::string> env = pw.env();  // PIPEWIRE_REMOTE names pw
    env.push_back("DISPLAY=" + xvfb.display());
    std::vector<std::string> argv =
        pw.pw_jack({vt::program_path(), "-s", "no-such-daemon-" + vt::unique_tag()});
    {
        vt::Proc p(without_remote(argv), env);
        EXPECT_EQ(p.wait(30000), 1) << p.err();
        const std::string msg = "Can't connect to JACK\n", err = p.err();
        ASSERT_GE(err.size(), msg.size()) << err;
        EXPECT_EQ(err.substr(err.size() - msg.size()), msg) << "not the last line:\n" << err;
    }
    vt::Proc p(argv, env);
    ASSERT_NE(vt::await_window(xvfb.conn(), "vomra-tarn"), (Window) None) << p.err();
    std::string ports;
    EXPECT_TRUE(vt::wait_for([&] {
        return pw.tool({"pw-link", "-o"}, &ports) == 0 &&
               ports.find("vomra-tarn:out_1") != std::string::npos;
    })) << "not on the daemon PIPEWIRE_REMOTE names:\n" << ports << p.err();
    // Ended by its daemon's end, which needs no wait for the SIGINT handler.
    pw.kill_server(SIGKILL);
    EXPECT_EQ(p.wait(60000), 0) << p.err();
}

// Titles of the top-level windows whose class instance is `instance`.
std::vector<std::string> titles(Display *d, const std::string &instance)
{
    std::vector<std::string> r;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return r;
    for (unsigned i = 0; i < n; i++) {
        XClassHint hint;
        if (!XGetClassHint(d, kids[i], &hint)) continue;
        bool match = hint.res_name && instance == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        char *title = nullptr;
        if (match && XFetchName(d, kids[i], &title)) {
            r.push_back(title);
            XFree(title);
        }
    }
    if (kids) XFree(kids);
    return r;
}

// PipeWire's libjack tells a client the name it asked for even when the
// graph gives it another, so a second copy under a taken name shows the
// requested name in its title.
TEST(PipeWireClientName, ASecondCopyCannotShowItsNumberInItsTitle)
{
    vt::Xvfb xvfb;
    vt::PipeWire pw;
    ASSERT_TRUE(pw.running()) << pw.log();
    std::vector<std::string> env = pw.env();
    env.push_back("DISPLAY=" + xvfb.display());
    const std::string name = "twin" + vt::unique_tag();
    std::vector<std::string> argv = pw.pw_jack({vt::program_path(), "-name", name});
    vt::Proc first(argv, env);
    std::string ports;
    std::vector<std::string> clients;  // of the copies, by their out_1
    auto copies = [&] {
        // The graph as JACK clients see it, where client names are unique.
        clients.clear();
        if (pw.tool(pw.pw_jack({"jack_lsp"}), &ports) != 0) return 0;
        std::istringstream in(ports);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(name, 0) == 0 && line.size() > 6 &&
                line.compare(line.size() - 6, 6, ":out_1") == 0)
                clients.push_back(line.substr(0, line.size() - 6));
        return (int) clients.size();
    };
    ASSERT_TRUE(vt::wait_for([&] { return copies() == 1; }, 30000)) << first.err();
    vt::Proc second(argv, env);
    ASSERT_TRUE(vt::wait_for([&] { return copies() == 2; }, 30000)) << second.err();
    std::sort(clients.begin(), clients.end());
    EXPECT_EQ(clients[0], name) << ports;
    EXPECT_EQ(clients[1].rfind(name + "-", 0), 0u) << "no numbered name in the graph:\n" << ports;
    std::vector<std::string> t;
    ASSERT_TRUE(vt::wait_for([&] { return (t = titles(xvfb.conn(), name)).size() == 2; }, 30000));
    EXPECT_EQ(t, (std::vector<std::string>{name, name}));
    // Their SIGINT handlers come after the windows in the start-up.
    ASSERT_TRUE(first.wait_catches(SIGINT)) << first.err();
    ASSERT_TRUE(second.wait_catches(SIGINT)) << second.err();
    first.signal(SIGINT);
    second.signal(SIGINT);
    EXPECT_EQ(first.wait(60000), 0) << first.err();
    EXPECT_EQ(second.wait(60000), 0) << second.err();
}

}  // namespace

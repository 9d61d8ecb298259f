// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The demo part of tools/run.sh (tools/demo.sh), run from the work tree
// with the program under test: it starts what is missing, plays into the
// limiter, reports the gain reduction, and stops what it started, by PID.

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// The script, stopped through its own trap (which stops what it started)
// if a test leaves it running.
class DemoScript
{
public:
    DemoScript(const std::vector<std::string> &env, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/bin/sh", std::string(DEMO_SOURCE_DIR) + "/tools/demo.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> all = {"VOMRA_TARN=" + vt::program_path(),
                                        "VOMRA_TARN_DEMO=" DEMO_CLIENT};
        all.insert(all.end(), env.begin(), env.end());
        _proc.reset(new vt::Proc(argv, all));
    }
    ~DemoScript()
    {
        if (_proc->running()) {
            _proc->signal(SIGTERM);
            _proc->wait();
        }
    }
    vt::Proc *operator->() { return _proc.get(); }

private:
    std::unique_ptr<vt::Proc> _proc;
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The PID of each "Stopped WHAT (pid N, status S)." line, with its status.
struct Stopped
{
    std::string what;
    int pid, status;
};

// Read by hand: GCC 12 warns falsely inside std::regex in optimised
// sanitizer builds.
std::vector<Stopped> stopped(const std::string &out)
{
    std::vector<Stopped> v;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        const std::string head = "Stopped ";
        size_t at = l.rfind(" (pid ");
        int pid = 0, status = 0;
        char end = 0;
        if (l.compare(0, head.size(), head) == 0 && at != std::string::npos &&
            sscanf(l.c_str() + at, " (pid %d, status %d%c", &pid, &status, &end) == 3 && end == ')')
            v.push_back({l.substr(head.size(), at - head.size()), pid, status});
    }
    return v;
}

// The client name in "into NAME (1 channel)", or "".
std::string played_into(const std::string &out)
{
    const std::string head = "into ", tail = " (1 channel)";
    size_t end = out.find(tail);
    if (end == std::string::npos) return "";
    size_t at = out.rfind(head, end);
    if (at == std::string::npos) return "";
    std::string name = out.substr(at + head.size(), end - at - head.size());
    return name.find(' ') == std::string::npos ? name : "";
}

bool gone(int pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Whatever the script reported as started, the test stops if the script
// left it running (and then fails).
void expect_all_stopped(const std::vector<Stopped> &s)
{
    for (auto &x : s) {
        EXPECT_EQ(x.status, 0) << x.what;
        if (!vt::wait_for([&] { return gone(x.pid); })) {
            ADD_FAILURE() << x.what << " (pid " << x.pid << ") is still running";
            kill(x.pid, SIGKILL);
        }
    }
}

TEST(Demo, StartsTheMissingServersAndStopsThemAfterItsTime)
{
    // A server name nobody runs, and no display: the script starts both.
    std::string server = "demo" + vt::unique_tag();
    DemoScript p({"JACK_DEFAULT_SERVER=" + server, "DISPLAY=", "VOMRA_DEMO_SECONDS=7"}, {"-k", "2"});
    // Its 7 s, and a hang's deadline for all the starting and stopping.
    ASSERT_EQ(p->wait(7000 + vt::HANG_MS), 0) << p->out() << p->err();
    std::string out = p->out();
    EXPECT_TRUE(has(out, "No JACK server \"" + server + "\" is running: started one")) << out;
    EXPECT_TRUE(has(out, "No X display: started a virtual one")) << out;
    for (const char *link : {"demo-player:tone_1 -> vomra-tarn:in_1",
                             "vomra-tarn:out_2 -> demo-monitor:after_2",
                             "demo-player:tone_2 -> demo-monitor:before_2"})
        EXPECT_TRUE(has(out, std::string("connected ") + link)) << out;
    EXPECT_TRUE(has(out, "into vomra-tarn (2 channels)")) << out;
    EXPECT_TRUE(has(out, "Gain reduction seen")) << out;
    // Default knobs: 0 dB in, threshold 0 dB, so the +6 dBFS burst comes
    // out at full scale and the tone unchanged.
    EXPECT_TRUE(has(out, "burst +6.0 dBFS -> +0.0 dBFS, tone -12.0 dBFS -> -12.0 dBFS: "
                         "the burst is pulled down by 6.0 dB")) << out;
    EXPECT_TRUE(has(out, "The demo ran for 7 s; stopping.")) << out;
    // The virtual display's lock is gone by the time the script looks at it.
    EXPECT_FALSE(has(p->err(), "cannot open")) << p->err();

    std::vector<Stopped> s = stopped(out);
    std::vector<std::string> order;
    for (auto &x : s) order.push_back(x.what);
    EXPECT_EQ(order, (std::vector<std::string>{"the demo client", "vomra-tarn", "Xvfb", "jackd"}))
        << "clients go before the servers\n" << out;
    expect_all_stopped(s);
    EXPECT_NE(system(("jack_lsp -s " + server + " >/dev/null 2>&1").c_str()), 0)
        << "the JACK server is still running";
}

// With a limiter of the same name running already, the demo plays into
// the one the script started, which JACK has given another name.
TEST(Demo, UsesTheRunningServersAndStopsWhatItStartedOnSigint)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    vt::Proc other({vt::program_path(), "-name", "lim", "-s", jackd.name()},
                   {"DISPLAY=" + xvfb.display()});
    ASSERT_NE(vt::await_window(xvfb.conn(), "lim"), (Window) None) << other.err();
    DemoScript p({"JACK_DEFAULT_SERVER=" + jackd.name(), "DISPLAY=" + xvfb.display()},
                 {"-name", "lim"});
    bool seen = vt::wait_for([&] { return has(p->out(), "Gain reduction seen"); });
    ASSERT_TRUE(seen) << p->out() << p->err();
    p->signal(SIGINT);
    ASSERT_EQ(p->wait(), 0) << p->out() << p->err();
    std::string out = p->out();
    EXPECT_TRUE(has(out, "Using the running JACK server \"" + jackd.name() + "\".")) << out;
    EXPECT_FALSE(has(out, "No X display")) << out;
    const std::string granted = played_into(out);
    ASSERT_EQ(granted.compare(0, 3, "lim"), 0) << out;
    EXPECT_NE(granted, "lim") << "the demo plays into the limiter that ran before";
    EXPECT_TRUE(has(out, "connected demo-player:tone_1 -> " + granted + ":in_1")) << out;
    EXPECT_TRUE(has(out, "Interrupted; stopping.")) << out;
    std::vector<Stopped> s = stopped(out);
    std::vector<std::string> order;
    for (auto &x : s) order.push_back(x.what);
    EXPECT_EQ(order, (std::vector<std::string>{"the demo client", "lim"})) << out;
    expect_all_stopped(s);
    // What it did not start is left running, with nothing of the demo left
    // on the server.
    EXPECT_TRUE(jackd.running());
    EXPECT_TRUE(other.running());
    {
        vt::JackPeer probe(jackd.name(), 1, "probe");
        const char **ports = jack_get_ports(probe.client(), ("^(" + granted + "|demo-player|demo-monitor):").c_str(),
                                            nullptr, 0);
        EXPECT_EQ(ports, nullptr) << "left on the server: " << (ports ? ports[0] : "");
        jack_free(ports);
    }
    EXPECT_TRUE(other.wait_catches(SIGINT)) << other.err();
    other.signal(SIGINT);
    EXPECT_EQ(other.wait(), 0);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The stop on SIGINT and SIGTERM reaches the main loop as its stop event,
// at once: before the main window's first time-out (half a second after
// it is built) and whenever the signal comes, also while the loop waits.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/stopsignal.h"
#include "gui/mainwin.h"
#include "gui/resources.h"
#include "tests/support/support.h"

namespace {

XrmOptionDescRec no_options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
};

// The scheduler's state of a thread of this process ('S' while it sleeps).
char state_of(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

class StopSignalTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new vt::Xvfb();
        jackd = new vt::Jackd();
        static char prog[] = "vomra-tarn";
        static char *argv[] = {prog, nullptr};
        int argc = 1;
        resman = new X_resman();
        resman->init(&argc, argv, prog, no_options, 1);
        disp = new X_display(xvfb->display().c_str());
        setup_resources(disp, resman);
        jclient = new Jclient(("st" + vt::unique_tag()).c_str(), jackd->name().c_str(), 1);
        root = new X_rootwin(disp);
    }
    static void TearDownTestSuite()
    {
        delete jclient;
        delete root;
        delete disp;
        delete resman;
        delete jackd;
        delete xvfb;
    }
    // A new window: its first time-out is half a second away.
    std::unique_ptr<Mainwin> window()
    {
        return std::unique_ptr<Mainwin>(new Mainwin(root, resman, 0, 0, jclient));
    }

    static vt::Xvfb *xvfb;
    static vt::Jackd *jackd;
    static X_resman *resman;
    static X_display *disp;
    static Jclient *jclient;
    static X_rootwin *root;
};
vt::Xvfb *StopSignalTest::xvfb;
vt::Jackd *StopSignalTest::jackd;
X_resman *StopSignalTest::resman;
X_display *StopSignalTest::disp;
Jclient *StopSignalTest::jclient;
X_rootwin *StopSignalTest::root;

// When the signal comes: before the stop is joined to the window, between
// that and the loop's first step, or while that step waits.
enum When { BEFORE_DELIVER, BEFORE_STEP, WHILE_WAITING };

TEST_F(StopSignalTest, TheFirstStepEndsWithTheStopNotTheTimeOut)
{
    const struct Case {
        When when;
        int sig;
    } cases[] = {{BEFORE_DELIVER, SIGTERM}, {BEFORE_STEP, SIGINT}, {WHILE_WAITING, SIGTERM},
                 {WHILE_WAITING, SIGINT}};
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.when) + ", signal " + std::to_string(c.sig));
        std::unique_ptr<Mainwin> win = window();
        StopSignal stop;
        EXPECT_FALSE(stop.requested());
        if (c.when == BEFORE_DELIVER) kill(getpid(), c.sig);
        stop.deliver(win.get(), EVT_QUIT);
        if (c.when == BEFORE_STEP) kill(getpid(), c.sig);
        std::thread signaller;
        if (c.when == WHILE_WAITING) {
            const pid_t main_tid = (pid_t) syscall(SYS_gettid);
            const int sig = c.sig;
            signaller = std::thread([main_tid, sig] {
                // Asleep can only mean in the step's wait: nothing else
                // the step does before it sleeps.
                ASSERT_TRUE(vt::wait_for([&] { return state_of(main_tid) == 'S'; }));
                kill(getpid(), sig);
            });
        }
        const int first = win->run_step();
        if (signaller.joinable()) signaller.join();
        EXPECT_EQ(first, (int) EVT_QUIT) << "the step ended on the time-out (-1) first";
        EXPECT_TRUE(stop.requested());
        // A second signal changes nothing: this process goes on.
        kill(getpid(), c.sig == SIGINT ? SIGTERM : SIGINT);
    }
}

}  // namespace

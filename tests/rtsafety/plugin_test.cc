// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The LV2 plugins' run(), called as a host's audio thread calls it, with
// audio flowing, blocks of every size and the controls moving: it
// allocates nothing and takes no lock (every allocator and lock entry point
// is counted while it runs, rt_probe), and it makes no system call at all
// (it runs in a child process under seccomp's strict mode, where any system
// call but read, write and exit kills the process).

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <math.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/rtsafety/rt_probe.h"
#include "tests/support/lv2host.h"

namespace {

const int RATE = 48000;
const int MAX_BLOCK = 4096;  // longer than a gain ramp of 1600 frames
const int LAYOUTS[] = {1, 2, 6, 8};
// The meter port unconnected, and connected with room for its take.
const uint32_t NOTIFY_ROOM[] = {0, 256};
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A host at work: loud noise with a NaN now and then, blocks of changing
// size (runs of no frames among them), the controls moved every few blocks,
// sometimes out of range or to NaN, the automatic release on and off.
struct Session
{
    vt::Lv2limiter &plug;
    std::mt19937 rng{5};
    int blocks = 0;
    long frames = 0;
    float peak_out = 0.0f;
    bool finite = true;

    explicit Session(vt::Lv2limiter &p) : plug(p)
    {
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        for (auto &ch : plug.in)
            for (float &x : ch) x = u(rng);
        plug.in[0][100] = NaN;
    }

    int next_block()
    {
        static const int sizes[] = {1, 64, 256, 0, 1000, 37, MAX_BLOCK, 128, 2};
        return sizes[blocks % (sizeof sizes / sizeof sizes[0])];
    }

    void move_controls()
    {
        static const float input[] = {0.0f, 12.0f, -10.0f, 40.0f, NaN, 6.0f};
        static const float threshold[] = {-6.0f, 0.0f, -10.0f, NaN, 3.0f};
        static const float release[] = {10.0f, 1.0f, 1000.0f, 0.0f, NaN, 300.0f};
        static const float autorel[] = {0.0f, 1.0f, 1.0f, NaN, 0.0f, 0.5f, -1.0f};
        const int m = blocks / 3;
        plug.input = input[m % 6];
        plug.threshold = threshold[m % 5];
        plug.release = release[m % 6];
        plug.auto_release = autorel[m % 7];
    }

    static void run_block(void *arg)
    {
        Session *s = static_cast<Session *>(arg);
        s->plug.run(s->next_block());
    }

    // One block, as the audio thread runs it; `call` runs it.
    template <class Call>
    void step(Call call)
    {
        move_controls();
        const int k = next_block();
        call(k);
        for (int c = 0; c < plug.channels(); c++)
            for (int j = 0; j < k; j++) {
                finite = finite && std::isfinite(plug.out[c][j]);
                peak_out = std::max(peak_out, fabsf(plug.out[c][j]));
            }
        blocks++;
        frames += k;
    }
};

TEST(PluginRun, NeitherAllocatesNorLocks)
{
    if (!rtprobe::available()) GTEST_SKIP() << "the probe cannot run under this sanitizer";
    vt::Lv2world world;
    for (int channels : LAYOUTS)
    for (uint32_t room : NOTIFY_ROOM) {
        SCOPED_TRACE(std::to_string(channels) + " channels, meter port of " +
                     std::to_string(room) + " bytes");
        vt::Lv2limiter plug(world, channels, RATE, MAX_BLOCK);
        ASSERT_TRUE(plug.ok());
        plug.connect_notify(room);
        plug.activate();
        Session s(plug);
        rtprobe::reset();
        rtprobe::counting(true);
        while (s.frames < 4L * RATE)
            s.step([&](int k) { rtprobe::as_callback(Session::run_block, &s, k); });
        rtprobe::counting(false);
        rtprobe::Counts n = rtprobe::counts();
        EXPECT_EQ(n.heap, 0) << "heap calls in run(), first: " << n.first;
        EXPECT_EQ(n.sync, 0) << "lock/wait/wake calls in run(), first: " << n.first;
        EXPECT_EQ(n.periods, s.blocks);
        EXPECT_EQ(n.frames, s.frames);
        // The limiter had work to do, and NaN did not spread.
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.peak_out, 0.1f);
        EXPECT_GT(plug.reduction, 1.0f);
    }
}

// The same probe sees a callback that does what run() must not.
void allocate_and_lock(void *)
{
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    float *volatile p = new float[64];
    delete[] p;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
}

TEST(PluginRun, ProbeSeesAnAllocatingAndLockingRun)
{
    if (!rtprobe::available()) GTEST_SKIP() << "the probe cannot run under this sanitizer";
    rtprobe::reset();
    rtprobe::counting(true);
    for (int i = 0; i < 10; i++) rtprobe::as_callback(allocate_and_lock, nullptr, 64);
    rtprobe::counting(false);
    rtprobe::Counts n = rtprobe::counts();
    EXPECT_EQ(n.periods, 10);
    EXPECT_EQ(n.heap, 20) << "one new[] and one delete[] a run";
    EXPECT_GE(n.sync, 10) << "at least a mutex lock a run";
}

// Runs `work` in a child process that may then make no system call but
// write and exit; returns the child's wait status. The child reports
// through `report`, written to a pipe that the parent reads into `out`.
template <class Work>
int in_strict_child(Work work, std::string &out)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
        std::string r;
        work(r);
        (void) !write(fds[1], r.data(), r.size());
        syscall(SYS_exit, 0);
    }
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t) n);
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

TEST(PluginRun, MakesNoSystemCall)
{
    vt::Lv2world world;
    for (int channels : LAYOUTS)
    for (uint32_t room : NOTIFY_ROOM) {
        SCOPED_TRACE(std::to_string(channels) + " channels, meter port of " +
                     std::to_string(room) + " bytes");
        vt::Lv2limiter plug(world, channels, RATE, MAX_BLOCK);
        ASSERT_TRUE(plug.ok());
        plug.connect_notify(room);
        plug.activate();
        Session s(plug);
        // Once before the fence, as a host's first period: lazy binding of
        // the plugin's calls into libm happens here.
        s.step([&](int k) { plug.run(k); });
        std::string report;
        int status = in_strict_child(
            [&](std::string &r) {
                while (s.frames < 2L * RATE) s.step([&](int k) { plug.run(k); });
                // Formatting a number could allocate: a fixed text will do.
                r = s.finite && s.peak_out > 0.1f && plug.reduction > 1.0f ? "limited" : "wrong";
            },
            report);
        ASSERT_TRUE(WIFEXITED(status)) << "run() was stopped by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                       << " (SIGKILL: it made a system call)";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(report, "limited");
    }
}

// The fence is not blind: one system call in the child ends it.
TEST(PluginRun, StrictChildDiesOfOneSystemCall)
{
    std::string report;
    int status = in_strict_child([](std::string &r) { r = std::to_string(syscall(SYS_getpid)); },
                                 report);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(report, "");
}

}  // namespace

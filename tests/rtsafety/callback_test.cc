// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The limiter client's JACK process callback, run by a real server with
// audio flowing through it, the input gain moving and the meter being read
// from another thread, allocates nothing and takes no lock: every
// allocator, lock, wait and wake-up entry point of the process is counted
// while the callback runs (rt_probe).

#include <gtest/gtest.h>

#include <math.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio/jclient.h"
#include "tests/rtsafety/rt_probe.h"
#include "tests/support/support.h"

namespace {

const int RATE = 48000;
// 1600-frame ramps end inside every other 128-frame period, so periods are
// cut into chunks as well as passed whole.
const int PERIOD = 128;
const float THRESHOLD_DB = -6.0f;

void sleep_ms(int ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::vector<std::vector<float>> noise(int channels, size_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::vector<float>> v(channels, std::vector<float>(frames));
    for (auto &ch : v)
        for (auto &x : ch) x = u(rng);
    return v;
}

float peak(const std::vector<float> &v)
{
    float p = 0.0f;
    for (float x : v) p = std::max(p, fabsf(x));
    return p;
}

// What the main window does to the client while audio runs: input-gain
// changes (each one a ramp) and meter takes, from this thread.
struct Hand
{
    explicit Hand(Jclient &c) : jc(c) {}
    void move()
    {
        static const float gains_db[] = {6.0f, -10.0f, 12.0f, 0.0f, 3.0f, -4.0f, 24.0f};
        jc.set_gain_db(gains_db[moves++ % (sizeof gains_db / sizeof gains_db[0])]);
    }
    void read_meter()
    {
        float p, gmax, gmin;
        jc.limiter()->take_meter(p, gmax, gmin);
        peak_seen = std::max(peak_seen, p);
        gmin_seen = std::min(gmin_seen, gmin);
    }
    // Plays one take and records as much, moving and reading every
    // step_ms, until the recording is done.
    void play(vt::JackPeer &player, vt::JackPeer &recorder,
              const std::vector<std::vector<float>> &sig, int step_ms)
    {
        // Both wait for go: in freewheel, periods pass so fast that a
        // recorder started alone could finish before the player began.
        std::atomic<bool> go{false};
        ASSERT_TRUE(recorder.start({}, sig[0].size(), &go));
        ASSERT_TRUE(player.start(sig, sig[0].size(), &go));
        go.store(true, std::memory_order_release);
        double end = vt::now_ms() + 60000;
        for (int i = 0; !recorder.wait_done(0) && vt::now_ms() < end; i++) {
            if (i % 3 == 0) move();
            read_meter();
            sleep_ms(step_ms);
        }
        ASSERT_TRUE(recorder.wait_done(0));
        // The two takes may have begun a period apart; the next play()
        // starts the player again only once its take is over.
        ASSERT_TRUE(player.wait_done());
    }

    Jclient &jc;
    int moves = 0;
    float peak_seen = 0.0f;
    float gmin_seen = 1.0f;
};

class ProcessCallback : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { jackd = new vt::Jackd(RATE, PERIOD); }
    static void TearDownTestSuite()
    {
        delete jackd;
        jackd = nullptr;
    }
    void SetUp() override
    {
        if (!rtprobe::available()) GTEST_SKIP() << "the probe cannot run under this sanitizer";
        rtprobe::reset();
    }
    void TearDown() override
    {
        rtprobe::counting(false);
        rtprobe::wrap_registrations(false);
    }
    static void expect_clean(const rtprobe::Counts &c, const char *stretch)
    {
        EXPECT_EQ(c.heap, 0) << stretch << ": heap calls in the callback, first: " << c.first;
        EXPECT_EQ(c.sync, 0) << stretch << ": lock/wait/wake calls in the callback, first: "
                             << c.first;
        printf("[ rt ] %s: %ld periods, %ld frames, %ld heap, %ld sync calls\n", stretch,
               c.periods, c.frames, c.heap, c.sync);
    }

    static vt::Jackd *jackd;
};
vt::Jackd *ProcessCallback::jackd = nullptr;

TEST_F(ProcessCallback, NeitherAllocatesNorLocksWhileItLimits)
{
    const size_t realtime_frames = 3 * RATE, freewheel_frames = 6 * RATE;
    for (int channels : {1, 16}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::string name = "rt" + vt::unique_tag();
        rtprobe::wrap_registrations(true);
        // The automatic release in one of the two: its hold works in the
        // callback too.
        JclientSettings start;
        start.auto_release = channels == 1;
        Jclient jc(name.c_str(), jackd->name().c_str(), channels, start);
        rtprobe::wrap_registrations(false);
        jc.limiter()->set_limit_db(THRESHOLD_DB);
        // A player before the client and a recorder after it: no cycle in
        // the graph, so the recorder runs after the client in each period.
        vt::JackPeer player(jackd->name(), channels, "player");
        vt::JackPeer recorder(jackd->name(), channels, "recorder");
        for (int c = 1; c <= channels; c++) {
            std::string n = std::to_string(c);
            ASSERT_TRUE(player.connect(player.name() + ":play_" + n, name + ":in_" + n));
            ASSERT_TRUE(recorder.connect(name + ":out_" + n, recorder.name() + ":rec_" + n));
        }
        Hand hand(jc);

        // Processing has started: the constructor returned.
        rtprobe::reset();
        rtprobe::counting(true);
        hand.play(player, recorder, noise(channels, realtime_frames, 1), 10);
        rtprobe::Counts rt = rtprobe::counts();

        ASSERT_TRUE(player.freewheel(true));
        hand.play(player, recorder, noise(channels, freewheel_frames, 2), 1);
        player.freewheel(false);
        rtprobe::counting(false);
        rtprobe::Counts all = rtprobe::counts();
        rtprobe::Counts fw = all;
        fw.periods -= rt.periods;
        fw.frames -= rt.frames;

        expect_clean(rt, "real time");
        expect_clean(all, "real time and freewheel");
        // A loaded machine may make the client miss a period now and then;
        // in freewheel the server waits for every client.
        EXPECT_GE(rt.frames, (long) realtime_frames * 9 / 10);
        EXPECT_GE(fw.frames, (long) freewheel_frames);
        // Audio came through every channel (its level is not checked here: a
        // period the client overruns on a loaded machine may be read by the
        // recorder before the limiter has rewritten it). The limiter had work
        // to do, and the meter was read while it did it.
        for (int c = 0; c < channels; c++)
            EXPECT_GT(peak(recorder.recorded(c)), 0.1f) << "channel " << c;
        EXPECT_GT(hand.peak_seen, 2.0f);
        EXPECT_LT(hand.gmin_seen, 0.25f);
        EXPECT_GE(hand.moves, 20);
    }
}

// A callback that does what the limiter's must not, wrapped the same way and
// run by the same server: the probe sees each of its calls, so a clean count
// above means a clean callback and not a blind probe.
struct Bad
{
    std::mutex m;
    float *volatile last = nullptr;

    static int process(jack_nframes_t n, void *arg)
    {
        Bad *b = static_cast<Bad *>(arg);
        b->last = new float[n + 1];
        b->last[0] = 1.0f;
        delete[] b->last;
        std::lock_guard<std::mutex> hold(b->m);
        return 0;
    }
};

TEST_F(ProcessCallback, ProbeSeesAnAllocatingAndLockingCallback)
{
    jack_status_t status;
    jack_client_t *c = jack_client_open(("bad" + vt::unique_tag()).c_str(),
                                        (jack_options_t) (JackNoStartServer | JackServerName),
                                        &status, jackd->name().c_str());
    ASSERT_NE(c, nullptr);
    Bad bad;
    rtprobe::wrap_registrations(true);
    jack_set_process_callback(c, Bad::process, &bad);
    rtprobe::wrap_registrations(false);
    ASSERT_EQ(jack_activate(c), 0);
    rtprobe::counting(true);
    EXPECT_TRUE(vt::wait_for([] { return rtprobe::counts().periods >= 50; }));
    rtprobe::counting(false);
    jack_deactivate(c);
    jack_client_close(c);
    rtprobe::Counts n = rtprobe::counts();
    EXPECT_GE(n.periods, 50);
    EXPECT_EQ(n.heap, 2 * n.periods) << "one new[] and one delete[] per period";
    EXPECT_EQ(n.sync, n.periods) << "one mutex lock per period";
    EXPECT_EQ(n.first.rfind("operator new[]", 0), 0u) << n.first;
}

}  // namespace

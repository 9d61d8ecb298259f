// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/quillo.h"

namespace {

// Exercises event counts, message queues, time-outs and links between controllers, and the start
// of a thread. In the controller tests, put_event or send_event posts work, set_time(nullptr) and
// inc_time set the instant up to which get_event_timed may wait, and that call returns an event
// number, or -1 for a time-out. Without an inc_time the instant has already come, so the call
// serves as a poll. Several tests post from other threads, which they join before the controller
// goes out of scope.
double ms_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

class Ctrl : public A_thread
{
public:
    // The thread is never started; the tests call the object's event functions from their own
    // threads.
    Ctrl() : A_thread("test") {}
    void thread_body() override {}
};

struct Mesg : ITC_mesg
{
    explicit Mesg(int *gone) : gone(gone) {}
    // The message deletes itself, so it must come from new and not be touched afterwards. A plain
    // delete leaves the counter alone, so gone counts recoveries only.
    void recover() override
    {
        ++*gone;
        delete this;
    }
    int *gone;
};

TEST(ItcCtrl, PutEventReturnCodes)
{
    Ctrl c;
    int gone = 0;
    // The edges of the counted range: 16 and 31 are accepted, while their outer neighbours 15 and
    // 32 give 3.
    struct Case { unsigned e; unsigned incr; int rc; } cases[] = {
        {16, 1, 0}, {31, 5, 0}, {15, 1, 3}, {0, 1, 3}, {32, 1, 3}, {1000, 1, 3},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.e);
        EXPECT_EQ(c.put_event(k.e, k.incr), k.rc);
        EXPECT_EQ(c.put_event_try(k.e, k.incr), k.rc);
    }
    Mesg *m = new Mesg(&gone);
    // Messages use the numbers below the counters: 15 refused a count above but takes a message,
    // and 16 does the reverse.
    EXPECT_EQ(c.put_event(15u, m), 0);
    Mesg *bad = new Mesg(&gone);
    EXPECT_EQ(c.put_event(16u, bad), 3);
    // A refused message still belongs to the caller.
    delete bad;
}

TEST(ItcCtrl, CountsAreDeliveredOnePerCallLowestFirst)
{
    Ctrl c;
    // Posted highest first, so that getting 16 first cannot be due to posting order.
    c.put_event(31, 2);
    c.put_event(16, 1);
    c.set_time(nullptr);
    c.inc_time(10000000);
    std::vector<int> got;
    for (int i = 0; i < 3; i++) got.push_back(c.get_event_timed());
    EXPECT_EQ(got, (std::vector<int>{16, 31, 31}));
}

TEST(ItcCtrl, IpflushRecoversMessagesAndZeroesCounters)
{
    Ctrl c;
    int gone = 0;
    for (int i = 0; i < 3; i++) c.put_event(4u, new Mesg(&gone));
    c.put_event(20, 7);
    c.ipflush(4);
    c.ipflush(20);
    EXPECT_EQ(gone, 3);
    // A poll: anything left by ipflush would come out as 4 or 20 instead of -1.
    c.set_time(nullptr);
    EXPECT_EQ(c.get_event_timed(), -1);
}

TEST(ItcCtrl, MessagesComeOutInOrder)
{
    Ctrl c;
    int gone = 0;
    Mesg *a = new Mesg(&gone), *b = new Mesg(&gone);
    c.put_event(3u, a);
    c.put_event(3u, b);
    c.set_time(nullptr);
    c.inc_time(1000000);
    EXPECT_EQ(c.get_event_timed(), 3);
    // Each delivery of event 3 is followed by one get_message, which hands over the message of
    // that delivery.
    EXPECT_EQ(c.get_message(), a);
    EXPECT_EQ(c.get_event_timed(), 3);
    EXPECT_EQ(c.get_message(), b);
    delete a;
    delete b;
}

TEST(ItcCtrl, EventFromAnotherThreadWakesTheWaiter)
{
    Ctrl c;
    c.set_time(nullptr);
    c.inc_time(5000000);
    double t0 = ms_now();
    std::thread t([&] {
        timespec ts = {0, 30000000};
        nanosleep(&ts, nullptr);
        c.put_event(16, 1);
    });
    int e = c.get_event_timed();
    double waited = ms_now() - t0;
    t.join();
    EXPECT_EQ(e, 16);
    // The post comes after 30 ms and the time-out after 5 s, so a wait under 4 s means the post
    // ended it.
    EXPECT_LT(waited, 4000.0);
}

TEST(ItcCtrl, ManyThreadsLoseNoCount)
{
    Ctrl c;
    const int threads = 8, each = 2000;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++)
        pool.emplace_back([&] {
            for (int j = 0; j < each; j++) c.put_event(20, 1);
        });
    // Joined before counting, so the 8 * 2000 = 16000 posts are complete.
    for (auto &t : pool) t.join();
    c.set_time(nullptr);
    c.inc_time(100000);
    int n = 0;
    while (c.get_event_timed() == 20) n++;
    EXPECT_EQ(n, threads * each);
}

// The time-out instant moves on from the previous instant, so a main thread
// held up for 200 ms gets the missed time-outs at once and then the steady
// 50 ms rhythm again.
TEST(ItcCtrl, TimeoutsCatchUpAfterAStall)
{
    Ctrl c;
    c.set_time(nullptr);
    // Taken after set_time, so it may lag the base instant slightly; the lower bounds below are
    // therefore 249 and 299.
    double start = ms_now();
    c.inc_time(50000);
    timespec ts = {0, 200000000};
    nanosleep(&ts, nullptr);
    std::vector<double> at;
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(c.get_event_timed(), -1);
        at.push_back(ms_now() - start);
        c.inc_time(50000);
    }
    // Instants 50, 100, 150, 200 have passed: no waiting for them.
    for (int i = 0; i < 4; i++) EXPECT_LT(at[i], 240.0) << i;
    // 250 and 300 are waited for.
    EXPECT_GE(at[4], 249.0);
    EXPECT_GE(at[5], 299.0);
}

TEST(ItcCtrl, EventsAreNotStarvedByCatchUpNorTimeoutsByEvents)
{
    Ctrl c;
    c.set_time(nullptr);
    // Due after 1 microsecond and never moved on, so the time-out stays due through the five
    // calls.
    c.inc_time(1);
    timespec ts = {0, 5000000};
    nanosleep(&ts, nullptr);
    c.put_event(31, 1);
    c.put_event(16, 3);
    std::vector<int> got;
    for (int i = 0; i < 5; i++) got.push_back(c.get_event_timed());
    // Events first, but while the time-out stays due it comes after each.
    EXPECT_EQ(got, (std::vector<int>{16, -1, 16, -1, 16}));
}

TEST(ItcCtrl, ConnectForwardsSentEvents)
{
    Ctrl src, dst;
    EXPECT_EQ(ITC_ctrl::connect(&src, 31, &dst, 30), 0);
    EXPECT_EQ(src.send_event(31, 2), 0);
    dst.set_time(nullptr);
    dst.inc_time(100000);
    EXPECT_EQ(dst.get_event_timed(), 30);
    EXPECT_EQ(dst.get_event_timed(), 30);
    EXPECT_EQ(dst.get_event_timed(), -1);
    // Polling the source shows that a forwarded event is not kept there as well.
    src.set_time(nullptr);
    EXPECT_EQ(src.get_event_timed(), -1);
}

// A stop sent before the join is made (a JACK shutdown during start-up) is
// kept and arrives once the join exists.
TEST(ItcCtrl, EventsSentBeforeConnectArriveAfterIt)
{
    Ctrl src, dst;
    EXPECT_EQ(src.send_event(31, 1), 0);
    dst.set_time(nullptr);
    EXPECT_EQ(dst.get_event_timed(), -1);
    ITC_ctrl::connect(&src, 31, &dst, 31);
    EXPECT_EQ(dst.get_event_timed(), 31);
}

TEST(ItcCtrl, SendRacingConnectIsNeverLost)
{
    for (int round = 0; round < 200; round++) {
        Ctrl src, dst;
        std::thread t([&] { src.send_event(31, 1); });
        ITC_ctrl::connect(&src, 31, &dst, 31);
        // Joined before the check: the poll below needs the send finished, and leaving the scope
        // with a joinable std::thread would terminate the program.
        t.join();
        dst.set_time(nullptr);
        ASSERT_EQ(dst.get_event_timed(), 31) << round;
    }
}

class Body : public P_thread
{
public:
    void thread_body() override { ran.store(true); }
    // Atomic because the started thread writes it and the test thread reads it.
    std::atomic<bool> ran{false};
};

TEST(PThread, StartRunsTheBody)
{
    Body b;
    ASSERT_EQ(b.thr_start(0, 0, 0), 0);
    b.thr_join();
    EXPECT_TRUE(b.ran.load());
}

// A report for each request, once there is something to read; none while
// nothing is asked. The reader, not the watcher, takes the bytes.
TEST(FdHandler, ReportsOnceForEachRequestWhenReadable)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Ctrl dest;
    dest.inc_time(3600000000ul);  // no time-out in the way
    const unsigned mask = 1u << 20;
    {
        Fd_handler w(p[0], &dest, 20);
        w.put_event(1, 1);
        ASSERT_EQ(write(p[1], "ab", 2), 2);
        EXPECT_EQ(dest.get_event(mask), 20);
        // The bytes are still there and no request is out: a watcher that
        // reported without one would have put many counts by the time the
        // next request's report arrives.
        w.put_event(1, 1);
        EXPECT_EQ(dest.get_event(mask), 20);
        EXPECT_EQ(dest.get_event_nowait(mask), ITC_ctrl::EV_NONE);
        char buf[2];
        ASSERT_EQ(read(p[0], buf, 2), 2);
        // Asked while nothing is there: it waits in poll, and its
        // destructor still ends it.
        w.put_event(1, 1);
    }
    EXPECT_EQ(dest.get_event_nowait(mask), ITC_ctrl::EV_NONE);
    close(p[0]);
    close(p[1]);
}

}  // namespace

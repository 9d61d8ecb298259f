// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Threads and inter-thread events: the small part of a thread/event toolkit
// that this program needs.

#ifndef VOMRA_PLATFORM_QUILLO_H
#define VOMRA_PLATFORM_QUILLO_H

#include <pthread.h>
#include <time.h>

#include <atomic>

// A message that travels through one of the queued events (0 to 15).
class ITC_mesg
{
public:
    ITC_mesg() : next(nullptr) {}
    virtual ~ITC_mesg() {}
    // Disposal when a queue is flushed or the message has been used.
    virtual void recover() { delete this; }

    ITC_mesg *next;
};

// Anything that events can be put into.
class Edest
{
public:
    virtual ~Edest() {}
    virtual int put_event(unsigned e, ITC_mesg *M) = 0;
    virtual int put_event(unsigned e, unsigned incr = 1) = 0;
    virtual int put_event_try(unsigned e, unsigned incr = 1) = 0;
    virtual void ipflush(unsigned e) = 0;
};

// An event controller: 16 message queues (events 0 to 15) and 16 counters
// (events 16 to 31), one waiter, and a time-out instant on the monotonic
// clock.
class ITC_ctrl : public Edest
{
public:
    enum { N_MQ = 16, N_EC = 16, N_EV = 32 };
    enum { OK = 0, BUSY = 2, BAD_EVENT = 3, NOT_CONNECTED = 4 };
    enum { EV_TIMEOUT = -1, EV_NONE = -2 };

    ITC_ctrl();
    virtual ~ITC_ctrl();

    virtual int put_event(unsigned e, ITC_mesg *M) override;
    virtual int put_event(unsigned e, unsigned incr = 1) override;
    virtual int put_event_try(unsigned e, unsigned incr = 1) override;
    virtual void ipflush(unsigned e) override;

    // Waits for one of the events in mask and returns its number, or
    // EV_TIMEOUT once the time-out instant has passed. One count of a
    // counted event is consumed per return; a queued message is moved to
    // get_message().
    int get_event_timed(unsigned mask = 0xffffffff);
    // Waits without a time-out.
    int get_event(unsigned mask = 0xffffffff);
    // Never waits: what get_event_timed would return now, or EV_NONE when
    // it would wait. For a loop that someone else drives (a plugin host).
    int get_event_nowait(unsigned mask = 0xffffffff);
    // The message of the last queued event returned; the caller owns it.
    ITC_mesg *get_message();

    // Null sets the time-out reference to now.
    void set_time(const timespec *t = nullptr);
    void inc_time(unsigned long microseconds);

    // Joins event eout of src to event ein of dst: src->send_event(eout, n)
    // then puts n into dst's event ein. Counts sent before the join are
    // kept and handed over when it is made.
    static int connect(ITC_ctrl *src, unsigned eout, Edest *dst, unsigned ein);
    int send_event(unsigned eout, unsigned incr);

private:
    ITC_ctrl(const ITC_ctrl &) = delete;
    ITC_ctrl &operator=(const ITC_ctrl &) = delete;

    void lock();
    void unlock();
    void wake_if_waited(unsigned e);
    int take_pending(unsigned mask);
    int wait_event(unsigned mask, bool timed, bool wait = true);

    pthread_mutex_t _mutex;
    pthread_cond_t _cond;
    int _wakeup;
    unsigned _waitmask;
    ITC_mesg *_head[N_MQ];
    ITC_mesg *_tail[N_MQ];
    unsigned _count[N_MQ];
    unsigned _ecount[N_EC];
    ITC_mesg *_taken;
    timespec _time;
    bool _last_was_event;

    // Outgoing joins, guarded by _mutex; unsent counts wait in _unsent.
    Edest *_dest[N_EV];
    unsigned _dest_ev[N_EV];
    unsigned _unsent[N_EV];
};

// A thread whose body a derived class provides.
class P_thread
{
public:
    P_thread();
    virtual ~P_thread();
    virtual void thread_body() = 0;
    // Starts the body; policy and priority 0 mean the default scheduler.
    virtual int thr_start(int policy, int priority, unsigned long stacksize = 0);
    // Waits for a started body to end.
    void thr_join();

private:
    static void *entry(void *arg);
    pthread_t _thread;
    bool _started;
};

// A thread with an event controller of its own.
class A_thread : public P_thread, public ITC_ctrl
{
public:
    explicit A_thread(const char *name);
    virtual ~A_thread();
    const char *name() const { return _name; }

private:
    char _name[32];
};

// Watches a file descriptor from a thread of its own, as X_handler
// watches the X connection: put event 1 into it to ask for a report; it
// then puts event ev into dest once the descriptor is readable. The
// reading is the receiver's, on its own thread.
class Fd_handler : public A_thread
{
public:
    Fd_handler(int fd, Edest *dest, int ev);
    virtual ~Fd_handler();

    using ITC_ctrl::put_event;
    virtual int put_event(unsigned e, unsigned incr = 1) override;
    virtual void thread_body() override;

private:
    int _fd;
    Edest *_dest;
    int _ev;
    int _wake[2];
    std::atomic<bool> _stopping;
};

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "platform/quillo.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// A controller whose lock or signal fails is beyond repair; carrying on
// would lose events silently.
static void check(int rc)
{
    if (rc) abort();
}

ITC_ctrl::ITC_ctrl()
    : _wakeup(-1), _waitmask(0), _taken(nullptr), _last_was_event(false)
{
    // The condition must time waits on the same clock as _time, which is read from
    // CLOCK_MONOTONIC; otherwise a change of the wall clock would shift every time-out.
    pthread_condattr_t attr;
    check(pthread_mutex_init(&_mutex, nullptr));
    check(pthread_condattr_init(&attr));
    check(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC));
    check(pthread_cond_init(&_cond, &attr));
    pthread_condattr_destroy(&attr);
    for (int i = 0; i < N_MQ; i++) {
        _head[i] = _tail[i] = nullptr;
        _count[i] = 0;
    }
    for (int i = 0; i < N_EC; i++) _ecount[i] = 0;
    for (int i = 0; i < N_EV; i++) {
        _dest[i] = nullptr;
        _dest_ev[i] = 0;
        _unsent[i] = 0;
    }
    // Takes the lock, so it has to come after the mutex is initialised.
    set_time(nullptr);
}

ITC_ctrl::~ITC_ctrl()
{
    for (unsigned e = 0; e < N_MQ; e++) ipflush(e);
    // A message taken from its queue but not fetched with get_message still belongs to the
    // controller.
    if (_taken) _taken->recover();
    pthread_cond_destroy(&_cond);
    pthread_mutex_destroy(&_mutex);
}

void ITC_ctrl::lock()
{
    check(pthread_mutex_lock(&_mutex));
}

void ITC_ctrl::unlock()
{
    check(pthread_mutex_unlock(&_mutex));
}

// Caller holds the lock, so the mask cannot change between this test and the signal. The mask is
// nonzero only while a thread sits in the condition wait, so other puts cost no signal.
void ITC_ctrl::wake_if_waited(unsigned e)
{
    if (_waitmask & (1u << e)) {
        _wakeup = (int) e;
        check(pthread_cond_signal(&_cond));
    }
}

int ITC_ctrl::put_event(unsigned e, ITC_mesg *M)
{
    // Only events 0 to 15 carry messages. After OK the message belongs to the queue; after
    // BAD_EVENT it stays with the caller.
    if (e >= N_MQ || !M) return BAD_EVENT;
    lock();
    M->next = nullptr;
    if (_tail[e]) _tail[e]->next = M;
    else _head[e] = M;
    _tail[e] = M;
    _count[e]++;
    wake_if_waited(e);
    unlock();
    return OK;
}

int ITC_ctrl::put_event(unsigned e, unsigned incr)
{
    if (e < N_MQ || e >= N_EV || incr == 0) return BAD_EVENT;
    lock();
    // Counters are indexed from N_MQ, so event 20 adds to _ecount[4].
    _ecount[e - N_MQ] += incr;
    wake_if_waited(e);
    unlock();
    return OK;
}

int ITC_ctrl::put_event_try(unsigned e, unsigned incr)
{
    if (e < N_MQ || e >= N_EV || incr == 0) return BAD_EVENT;
    int rc = pthread_mutex_trylock(&_mutex);
    // Nothing has been recorded when BUSY is returned, so the caller has to keep the count and try
    // again.
    if (rc == EBUSY) return BUSY;
    check(rc);
    _ecount[e - N_MQ] += incr;
    wake_if_waited(e);
    unlock();
    return OK;
}

void ITC_ctrl::ipflush(unsigned e)
{
    if (e >= N_EV) return;
    lock();
    if (e < N_MQ) {
        // The whole list is detached under the lock and disposed of after unlocking, so recover()
        // runs without holding up other threads' puts.
        ITC_mesg *M = _head[e];
        _head[e] = _tail[e] = nullptr;
        _count[e] = 0;
        unlock();
        while (M) {
            // Read before recover(), which by default deletes the message.
            ITC_mesg *next = M->next;
            M->recover();
            M = next;
        }
        return;
    }
    _ecount[e - N_MQ] = 0;
    unlock();
}

// Lowest event number first. Caller holds the lock.
int ITC_ctrl::take_pending(unsigned mask)
{
    for (unsigned e = 0; e < N_EV; e++) {
        if (!(mask & (1u << e))) continue;
        if (e < N_MQ) {
            if (!_count[e]) continue;
            ITC_mesg *M = _head[e];
            _head[e] = M->next;
            if (!_head[e]) _tail[e] = nullptr;
            _count[e]--;
            // Only one taken message is held: one not fetched before the next queued event is
            // taken is disposed of here. This runs under the lock, so recover() must not call back
            // into this controller.
            if (_taken) _taken->recover();
            _taken = M;
            return (int) e;
        }
        if (_ecount[e - N_MQ]) {
            _ecount[e - N_MQ]--;
            return (int) e;
        }
    }
    return -2;
}

static bool passed(const timespec &t)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec >= t.tv_nsec);
}

int ITC_ctrl::wait_event(unsigned mask, bool timed, bool wait)
{
    lock();
    int e;
    for (;;) {
        // Pending events come first, but a due time-out is never put off
        // by more than one event: a steady stream of X input cannot stop
        // the meter, nor a late main thread catching up stop the input.
        bool due = timed && passed(_time);
        // With the time-out due and event 3 steadily pending, successive calls return 3,
        // EV_TIMEOUT, 3, EV_TIMEOUT, until the time is moved on.
        if (due && _last_was_event) {
            e = EV_TIMEOUT;
            break;
        }
        e = take_pending(mask);
        if (e != -2 || due) break;
        if (!wait) {
            unlock();
            return EV_NONE;
        }
        // Set under the lock, which the wait releases atomically, so a put either was seen by
        // take_pending above or finds the mask and signals.
        _waitmask = mask;
        _wakeup = -1;
        int rc = timed ? pthread_cond_timedwait(&_cond, &_mutex, &_time)
                       : pthread_cond_wait(&_cond, &_mutex);
        _waitmask = 0;
        // ETIMEDOUT is not returned directly: the loop looks again, so an event that arrived
        // together with the time-out is still found, and a spurious wake-up just waits again.
        if (rc && rc != ETIMEDOUT) abort();
    }
    if (e == -2) e = EV_TIMEOUT;
    _last_was_event = (e != EV_TIMEOUT);
    unlock();
    return e;
}

int ITC_ctrl::get_event_timed(unsigned mask)
{
    return wait_event(mask, true);
}

int ITC_ctrl::get_event(unsigned mask)
{
    return wait_event(mask, false);
}

int ITC_ctrl::get_event_nowait(unsigned mask)
{
    return wait_event(mask, true, false);
}

ITC_mesg *ITC_ctrl::get_message()
{
    lock();
    ITC_mesg *M = _taken;
    // Ownership passes to the caller; a second call returns null until another queued event is
    // taken.
    _taken = nullptr;
    unlock();
    return M;
}

void ITC_ctrl::set_time(const timespec *t)
{
    lock();
    if (t) _time = *t;
    else clock_gettime(CLOCK_MONOTONIC, &_time);
    unlock();
}

void ITC_ctrl::inc_time(unsigned long us)
{
    lock();
    _time.tv_sec += us / 1000000;
    _time.tv_nsec += (long) (us % 1000000) * 1000;
    // One carry is enough, as both parts are below a second: 0.7 s plus 1500000 us gives 1 s and
    // 1200000000 ns, which becomes 2 s and 200000000 ns.
    if (_time.tv_nsec >= 1000000000) {
        _time.tv_nsec -= 1000000000;
        _time.tv_sec++;
    }
    unlock();
}

int ITC_ctrl::connect(ITC_ctrl *src, unsigned eout, Edest *dst, unsigned ein)
{
    if (!src || eout >= N_EV) return BAD_EVENT;
    // The lock of src is held while dst takes its own, here and in send_event, so joins must not
    // form a loop, nor lead from a controller to itself.
    src->lock();
    src->_dest[eout] = dst;
    src->_dest_ev[eout] = ein;
    // Sends of 3 and 2 before the join arrive as a single put of 5.
    unsigned pending = src->_unsent[eout];
    src->_unsent[eout] = 0;
    // Handed over under the lock, so a concurrent send_event cannot
    // overtake it.
    if (dst && pending) dst->put_event(ein, pending);
    src->unlock();
    return OK;
}

int ITC_ctrl::send_event(unsigned eout, unsigned incr)
{
    if (eout >= N_EV) return BAD_EVENT;
    lock();
    int rc = OK;
    if (_dest[eout]) rc = _dest[eout]->put_event(_dest_ev[eout], incr);
    else _unsent[eout] += incr;
    unlock();
    return rc;
}

P_thread::P_thread() : _thread(), _started(false) {}

P_thread::~P_thread()
{
    // By now the derived part is gone, so a class whose body uses its own members must join in its
    // own destructor, as Fd_handler does.
    thr_join();
}

void *P_thread::entry(void *arg)
{
    static_cast<P_thread *>(arg)->thread_body();
    return nullptr;
}

int P_thread::thr_start(int policy, int priority, unsigned long stacksize)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (policy) {
        sched_param sp;
        memset(&sp, 0, sizeof(sp));
        sp.sched_priority = priority;
        // Without this the new thread inherits its creator's scheduling and the policy and
        // priority set below are ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, policy);
        pthread_attr_setschedparam(&attr, &sp);
    }
    if (stacksize) pthread_attr_setstacksize(&attr, stacksize);
    int rc = pthread_create(&_thread, &attr, entry, this);
    pthread_attr_destroy(&attr);
    // Set only on success, so thr_join does nothing for a thread that never began.
    if (rc == 0) _started = true;
    return rc;
}

void P_thread::thr_join()
{
    if (_started) {
        pthread_join(_thread, nullptr);
        _started = false;
    }
}

A_thread::A_thread(const char *name)
{
    strncpy(_name, name ? name : "", sizeof(_name) - 1);
    _name[sizeof(_name) - 1] = 0;
}

A_thread::~A_thread() {}

// Event 1 from the caller asks for the next report; the controller keeps
// it as a counted event of its own, beside the stop request.
enum { FD_ARM_EVENT = 17, FD_STOP_EVENT = 18 };

Fd_handler::Fd_handler(int fd, Edest *dest, int ev)
    : A_thread("Fd_handler"), _fd(fd), _dest(dest), _ev(ev), _stopping(false)
{
    if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK)) _wake[0] = _wake[1] = -1;
    // Its stack is locked with the rest of the process: a small one will do.
    thr_start(0, 0, 256 * 1024);
}

Fd_handler::~Fd_handler()
{
    // Set before either wake-up, so a thread roused from poll finds it true. The event ends a wait
    // in get_event, the byte a wait in poll.
    _stopping.store(true);
    ITC_ctrl::put_event(FD_STOP_EVENT, 1);
    if (_wake[1] >= 0 && write(_wake[1], "x", 1) < 0) {
        // The stop event alone ends a thread that is not polling.
    }
    // The thread polls the pipe and uses this object's members, so it must have ended before the
    // descriptors are closed.
    thr_join();
    if (_wake[0] >= 0) close(_wake[0]);
    if (_wake[1] >= 0) close(_wake[1]);
}

int Fd_handler::put_event(unsigned e, unsigned incr)
{
    // Event 1 is a queue number, which the counting put_event refuses, so it is moved to a
    // counter.
    if (e == 1) return ITC_ctrl::put_event(FD_ARM_EVENT, incr);
    return ITC_ctrl::put_event(e, incr);
}

void Fd_handler::thread_body()
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "Fd_handler");
#endif
    const unsigned mask = (1u << FD_ARM_EVENT) | (1u << FD_STOP_EVENT);
    for (;;) {
        // Lower numbers are taken first, so a pending request wins over a stop; the flag and the
        // unread byte in the pipe then end the poll below.
        if (get_event(mask) == FD_STOP_EVENT) return;
        pollfd p[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // Without a wake-up pipe, the stop is seen a tenth of a second late.
        const int ms = _wake[0] < 0 ? 100 : -1;
        int n;
        do {
            n = poll(p, 2, ms);
        } while ((n == 0 || (n < 0 && errno == EINTR)) && !_stopping.load());
        // Any poll failure other than EINTR also ends the thread, and later requests go
        // unanswered.
        if (n < 0 || _stopping.load()) return;
        // One report per request: the descriptor is not polled again until the receiver asks, so
        // unread data does not cause a flood of events.
        _dest->put_event((unsigned) _ev, 1u);
    }
}

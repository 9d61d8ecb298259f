// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "tests/rtsafety/rt_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <jack/jack.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

// A sanitizer that brings its own allocator cannot have it replaced here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RTPROBE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define RTPROBE_OFF 1
#endif
#endif

#ifdef RTPROBE_OFF

namespace rtprobe {
// Counts the heap, lock, wait and wake-up calls made while a marked callback runs, by defining
// those functions in the executable and forwarding them to the real ones. wrapped_process (for
// JACK) and as_callback (for direct calls) raise a thread-local flag around the callback, and
// note() adds to the shared atomic totals only while that flag is up. A test resets, turns
// counting on, runs its callbacks, turns counting off and reads counts(). In a sanitizer build
// these stubs stand in: as_callback still runs its function, but nothing is counted.
bool available() { return false; }
void wrap_registrations(bool) {}
void counting(bool) {}
void as_callback(void (*fn)(void *), void *arg, long) { fn(arg); }
void reset() {}
Counts counts() { return Counts(); }
}  // namespace rtprobe

#else

extern "C" {
// glibc's allocator under its internal names. Looking up malloc with dlsym instead could recurse,
// because dlsym may itself allocate.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
}

namespace {

// Everything the counting path touches is static storage or static TLS of
// the executable, so counting itself neither allocates nor locks.
__attribute__((tls_model("initial-exec"))) thread_local bool in_callback = false;
std::atomic<bool> counting_on{false};
std::atomic<bool> wrap_on{false};
std::atomic<long> n_periods{0}, n_frames{0}, n_heap{0}, n_sync{0};
// Doubles as the claim on being first: null means no call has been noted since the reset. Only the
// pointer is kept, so names must be string literals.
std::atomic<const char *> first_name{nullptr};
std::atomic<void *> first_caller{nullptr};

// Calls from outside a callback leave at the first test. The exchange succeeds only while
// first_name is null, so later calls raise the total but do not replace the first offender.
inline void note(std::atomic<long> &n, const char *what, void *caller)
{
    if (!in_callback) return;
    n.fetch_add(1, std::memory_order_relaxed);
    const char *none = nullptr;
    if (first_name.compare_exchange_strong(none, what)) first_caller.store(caller);
}

// Macros, so that the return address is taken in the replaced function itself and points to the
// code that called it.
#define HEAP(what) note(n_heap, what, __builtin_return_address(0))
#define SYNC(what) note(n_sync, what, __builtin_return_address(0))

[[noreturn]] void die(const char *what)
{
    // Written with write() rather than stdio, which could allocate and come back into the
    // functions defined here.
    static const char msg[] = "rtprobe: no real function for ";
    (void) !write(2, msg, sizeof msg - 1);
    (void) !write(2, what, strlen(what));
    (void) !write(2, "\n", 1);
    abort();
}

// The next definition of the function after this executable's. The
// condition variables come in two ABI versions; the current one is named.
template <class F>
F resolve(const char *name, const char *version = nullptr)
{
    // RTLD_NEXT skips this executable; an ordinary lookup could find the forwarding function
    // itself and make it call itself without end.
    void *p = version ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    if (!p) die(name);
    return reinterpret_cast<F>(p);
}

// The static local looks the function up on the first call and keeps it. The ## drops the comma
// when no version is given.
#define REAL(fn, ...) static const auto real = resolve<decltype(&fn)>(#fn, ##__VA_ARGS__)

struct Slot
{
    JackProcessCallback cb;
    void *arg;
};
// JACK keeps pointers to these entries, so they need fixed addresses. Entries are not reused: a
// seventeenth wrapped registration in one process aborts.
Slot slots[16];
std::atomic<int> slots_used{0};

int wrapped_process(jack_nframes_t n, void *a)
{
    const Slot *s = static_cast<const Slot *>(a);
    // Read once, so a period is counted wholly or not at all even if counting is switched while it
    // runs.
    const bool on = counting_on.load(std::memory_order_acquire);
    in_callback = on;
    int r = s->cb(n, s->arg);
    in_callback = false;
    if (on) {
        n_periods.fetch_add(1, std::memory_order_relaxed);
        n_frames.fetch_add(n, std::memory_order_relaxed);
    }
    return r;
}

void *aligned(size_t al, size_t n)
{
    // A request for no bytes is raised to one, as a null result would be taken for a failure by
    // the throwing forms of new.
    return __libc_memalign(al, n ? n : 1);
}

}  // namespace

// ------------------------------------------------------------ JACK

extern "C" int jack_set_process_callback(jack_client_t *c, JackProcessCallback cb, void *arg)
{
    REAL(jack_set_process_callback);
    if (!wrap_on.load()) return real(c, cb, arg);
    // The atomic increment gives each registration its own entry, even if two threads register at
    // once.
    int i = slots_used.fetch_add(1);
    if (i >= (int) (sizeof slots / sizeof slots[0])) die("more wrapped callbacks");
    // Filled before JACK is given its address, so wrapped_process cannot find it empty.
    slots[i] = {cb, arg};
    return real(c, wrapped_process, &slots[i]);
}

// ------------------------------------------------------------ heap

extern "C" {

void *malloc(size_t n) noexcept
{
    HEAP("malloc");
    return __libc_malloc(n);
}

void *calloc(size_t k, size_t n) noexcept
{
    HEAP("calloc");
    return __libc_calloc(k, n);
}

void *realloc(void *p, size_t n) noexcept
{
    HEAP("realloc");
    return __libc_realloc(p, n);
}

void *reallocarray(void *p, size_t k, size_t n) noexcept
{
    HEAP("reallocarray");
    // Tests for overflow by dividing, since the product itself would wrap round. n is checked
    // first to avoid dividing by zero, and on failure the old block stays valid.
    if (n && k > SIZE_MAX / n) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, k * n);
}

void free(void *p) noexcept
{
    // Counted before looking at the pointer, so freeing null counts as a call too.
    HEAP("free");
    __libc_free(p);
}

int posix_memalign(void **out, size_t al, size_t n) noexcept
{
    HEAP("posix_memalign");
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
    // refused, while 32 & 31 is 0. Errors are returned, not put in errno.
    if (al < sizeof(void *) || (al & (al - 1))) return EINVAL;
    void *p = __libc_memalign(al, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void *aligned_alloc(size_t al, size_t n) noexcept
{
    HEAP("aligned_alloc");
    return __libc_memalign(al, n);
}

void *memalign(size_t al, size_t n) noexcept
{
    HEAP("memalign");
    return __libc_memalign(al, n);
}

void *valloc(size_t n) noexcept
{
    HEAP("valloc");
    return __libc_valloc(n);
}

void *pvalloc(size_t n) noexcept
{
    HEAP("pvalloc");
    return __libc_pvalloc(n);
}

}  // extern "C"

void *operator new(size_t n)
{
    HEAP("operator new");
    // Goes straight to glibc, not through the malloc above, which would count one new as two heap
    // calls. The memory can be released by any of the delete forms below, which all end in
    // __libc_free.
    void *p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void *operator new[](size_t n)
{
    // Noted under its own name and not passed on to operator new, so the report tells the array
    // form apart.
    HEAP("operator new[]");
    void *p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    HEAP("operator new");
    return __libc_malloc(n ? n : 1);
}

void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    HEAP("operator new[]");
    return __libc_malloc(n ? n : 1);
}

void *operator new(size_t n, std::align_val_t al)
{
    HEAP("operator new");
    void *p = aligned((size_t) al, n);
    if (!p) throw std::bad_alloc();
    return p;
}

void *operator new[](size_t n, std::align_val_t al)
{
    HEAP("operator new[]");
    void *p = aligned((size_t) al, n);
    if (!p) throw std::bad_alloc();
    return p;
}

void *operator new(size_t n, std::align_val_t al, const std::nothrow_t &) noexcept
{
    HEAP("operator new");
    return aligned((size_t) al, n);
}

void *operator new[](size_t n, std::align_val_t al, const std::nothrow_t &) noexcept
{
    HEAP("operator new[]");
    return aligned((size_t) al, n);
}

// Defines the single and the array form for one parameter list. The list must call the pointer p,
// because the bodies use that name.
#define DELETE_VARIANT(params)                  \
    void operator delete(params) noexcept       \
    {                                           \
        HEAP("operator delete");                \
        __libc_free(p);                         \
    }                                           \
    void operator delete[](params) noexcept     \
    {                                           \
        HEAP("operator delete[]");              \
        __libc_free(p);                         \
    }

// A bare comma would split the parameter list into two macro arguments; this one is expanded only
// after the arguments have been separated.
#define COMMA ,
DELETE_VARIANT(void *p)
DELETE_VARIANT(void *p COMMA size_t)
DELETE_VARIANT(void *p COMMA std::align_val_t)
DELETE_VARIANT(void *p COMMA size_t COMMA std::align_val_t)
DELETE_VARIANT(void *p COMMA const std::nothrow_t &)
DELETE_VARIANT(void *p COMMA std::align_val_t COMMA const std::nothrow_t &)

// ------------------------------------------------------------ locks, waits, wake-ups

// One forwarding definition per function: count, then call the real one.
#define FORWARD(ret, fn, throwspec, params, args, ...) \
    extern "C" ret fn params throwspec                 \
    {                                             \
        SYNC(#fn);                                \
        REAL(fn, ##__VA_ARGS__);                  \
        return real args;                         \
    }

#define NOTHROW noexcept
#define CANCELS

FORWARD(int, pthread_mutex_lock, NOTHROW, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_mutex_trylock, NOTHROW, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_mutex_timedlock, NOTHROW, (pthread_mutex_t * m, const struct timespec *t),
        (m, t))
FORWARD(int, pthread_mutex_clocklock, NOTHROW,
        (pthread_mutex_t * m, clockid_t c, const struct timespec *t), (m, c, t))
FORWARD(int, pthread_cond_wait, CANCELS, (pthread_cond_t * c, pthread_mutex_t *m), (c, m),
        "GLIBC_2.3.2")
FORWARD(int, pthread_cond_timedwait, CANCELS,
        (pthread_cond_t * c, pthread_mutex_t *m, const struct timespec *t), (c, m, t),
        "GLIBC_2.3.2")
FORWARD(int, pthread_cond_clockwait, CANCELS,
        (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const struct timespec *t),
        (c, m, k, t))
FORWARD(int, pthread_cond_signal, NOTHROW, (pthread_cond_t * c), (c), "GLIBC_2.3.2")
FORWARD(int, pthread_cond_broadcast, NOTHROW, (pthread_cond_t * c), (c), "GLIBC_2.3.2")
FORWARD(int, pthread_rwlock_rdlock, NOTHROW, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_wrlock, NOTHROW, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_tryrdlock, NOTHROW, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_trywrlock, NOTHROW, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_timedrdlock, NOTHROW,
        (pthread_rwlock_t * l, const struct timespec *t), (l, t))
FORWARD(int, pthread_rwlock_timedwrlock, NOTHROW,
        (pthread_rwlock_t * l, const struct timespec *t), (l, t))
FORWARD(int, pthread_spin_lock, NOTHROW, (pthread_spinlock_t * l), (l))
FORWARD(int, pthread_spin_trylock, NOTHROW, (pthread_spinlock_t * l), (l))
FORWARD(int, sem_wait, CANCELS, (sem_t * s), (s))
FORWARD(int, sem_timedwait, CANCELS, (sem_t * s, const struct timespec *t), (s, t))
FORWARD(int, sem_clockwait, CANCELS, (sem_t * s, clockid_t c, const struct timespec *t),
        (s, c, t))
FORWARD(int, sem_trywait, NOTHROW, (sem_t * s), (s))
FORWARD(int, sem_post, NOTHROW, (sem_t * s), (s))

// ------------------------------------------------------------ control

namespace rtprobe {

bool available() { return true; }

// Affects later registrations only; a callback already wrapped stays wrapped.
void wrap_registrations(bool on) { wrap_on.store(on); }

// Takes effect at the start of the next callback, as one already running keeps the value it read
// on entry.
void counting(bool on) { counting_on.store(on, std::memory_order_release); }

// Does for a plain function what wrapped_process does for JACK, on the calling thread. The flag is
// cleared at the end, not restored, so calls must not be nested: the rest of an outer callback
// would go uncounted.
void as_callback(void (*fn)(void *), void *arg, long frames)
{
    const bool on = counting_on.load(std::memory_order_acquire);
    in_callback = on;
    fn(arg);
    in_callback = false;
    if (on) {
        n_periods.fetch_add(1, std::memory_order_relaxed);
        n_frames.fetch_add(frames, std::memory_order_relaxed);
    }
}

// The totals are cleared one by one, so no counted callback should be running meanwhile.
void reset()
{
    n_periods = 0;
    n_frames = 0;
    n_heap = 0;
    n_sync = 0;
    // Cleared before the name: once the name is null a new first call may store its caller, which
    // a later clearing would wipe out.
    first_caller = nullptr;
    first_name = nullptr;
}

Counts counts()
{
    // The strings built below may allocate, but outside a callback that is not counted.
    Counts c;
    c.periods = n_periods.load();
    c.frames = n_frames.load();
    c.heap = n_heap.load();
    c.sync = n_sync.load();
    if (const char *what = first_name.load()) {
        c.first = what;
        Dl_info info;
        void *at = first_caller.load();
        // The caller may still be null, as note() stores it just after the name; the report then
        // gives the name alone.
        if (at && dladdr(at, &info) && info.dli_fname) {
            const char *base = strrchr(info.dli_fname, '/');
            c.first += std::string(" from ") + (base ? base + 1 : info.dli_fname);
            // dladdr leaves the symbol name null when it finds no symbol for the address.
            if (info.dli_sname) c.first += std::string(" in ") + info.dli_sname;
            char off[32];
            // The offset is from the load address of the object, not from the symbol: a caller at
            // 0x7f0000001234 in a library loaded at 0x7f0000000000 gives +0x1234.
            snprintf(off, sizeof off, "+0x%lx",
                     (unsigned long) ((char *) at - (char *) info.dli_fbase));
            c.first += off;
        }
    }
    return c;
}

}  // namespace rtprobe

#endif

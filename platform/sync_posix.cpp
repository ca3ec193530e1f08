/*
 * Builds the mutex and the event on pthread objects constructed in place inside each class's byte
 * array, with size and alignment checked at compile time. An event is a flag guarded by its own
 * mutex: Set and Reset change it under that mutex, and waiters recheck it after each wake-up.
 */
#include "sync.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace {

pthread_mutex_t* NativeMutex(unsigned char* storage) {
    // std::launder gives a usable pointer to the object that placement new made in the byte array,
    // so this holds only after the constructor has done so.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

// The event's state under its own mutex; waits measure time on the
// monotonic clock, which a change of the wall clock does not move.
struct EventState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool set;
};

EventState* State(unsigned char* storage) {
    return std::launder(reinterpret_cast<EventState*>(storage));
}

} // namespace

Mutex::Mutex(Kind kind) {
    static_assert(sizeof(pthread_mutex_t) <= sizeof m_native, "room for a mutex");
    static_assert(alignof(pthread_mutex_t) <= 8, "alignment of a mutex");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (kind == Kind::Recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(new (m_native) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw std::bad_alloc();
}

Mutex::~Mutex() {
    pthread_mutex_destroy(NativeMutex(m_native));
}

void Mutex::Lock() {
    pthread_mutex_lock(NativeMutex(m_native));
}

void Mutex::Unlock() {
    pthread_mutex_unlock(NativeMutex(m_native));
}

// A recursive mutex this thread already holds is locked once more and needs its own Unlock.
bool Mutex::TryLock() {
    return pthread_mutex_trylock(NativeMutex(m_native)) == 0;
}

Event::Event(bool set) {
    static_assert(sizeof(EventState) <= sizeof m_native, "room for an event");
    static_assert(alignof(EventState) <= 8, "alignment of an event");
    EventState* s = new (m_native) EventState;
    s->set = set;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must come before pthread_cond_init and name the clock WaitMs reads, since the deadline is
    // compared against it.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const bool ok =
        pthread_mutex_init(&s->mutex, nullptr) == 0 && pthread_cond_init(&s->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) throw std::bad_alloc();
}

Event::~Event() {
    EventState* s = State(m_native);
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
}

void Event::Set() {
    EventState* s = State(m_native);
    pthread_mutex_lock(&s->mutex);
    s->set = true;
    // Wakes all waiters, as a manual-reset event must. Changing the flag under the mutex means no
    // waiter can miss it between its check and its sleep.
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}

void Event::Reset() {
    EventState* s = State(m_native);
    pthread_mutex_lock(&s->mutex);
    s->set = false;
    pthread_mutex_unlock(&s->mutex);
}

void Event::Wait() {
    EventState* s = State(m_native);
    pthread_mutex_lock(&s->mutex);
    while (!s->set)
        pthread_cond_wait(&s->cond, &s->mutex);
    pthread_mutex_unlock(&s->mutex);
}

bool Event::WaitMs(uint32_t ms) {
    EventState* s = State(m_native);
    // An absolute deadline, so a spurious wake-up does not start the wait afresh. For 2500 ms at
    // 10.7 s the sums are 12 s and 1200000000 ns, which the carry turns into 13.2 s.
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(ms / 1000u);
    end.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->mutex);
    while (!s->set) {
        if (pthread_cond_timedwait(&s->cond, &s->mutex, &end) == ETIMEDOUT) break;
    }
    // Read after the loop and still under the mutex, so a Set that arrives just at the timeout
    // counts.
    const bool set = s->set;
    pthread_mutex_unlock(&s->mutex);
    return set;
}

// Locks and waits for every layer, the same in both builds. Windows:
// critical sections and events, which every Windows from XP on has (no SRW
// locks, condition variables or one-time initialisation); POSIX: pthread
// mutexes and condition variables. The native objects live inside these
// classes, so a lock costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

class Mutex {
  public:
    // A recursive mutex may be locked again by the thread that holds it. A
    // plain one must not be (a critical section would allow it, a pthread
    // mutex would deadlock): code that relies on it works on one build only.
    enum class Kind { Plain, Recursive };
    explicit Mutex(Kind kind = Kind::Plain);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();

  private:
    alignas(8) unsigned char m_native[48];
};

// Holds a mutex for its scope.
class LockGuard {
  public:
    explicit LockGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockGuard() { m_mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Mutex& m_mutex;
};

// A manual-reset event: once set, every wait returns at once until it is
// reset.
class Event {
  public:
    explicit Event(bool set = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Wait();
    // Waits at most ms milliseconds; true when the event is set.
    bool WaitMs(uint32_t ms);

  private:
    alignas(8) unsigned char m_native[104];
};

// Time for every blocking wait of the serial transport: a wrapping
// millisecond tick for the pacing stamp and a monotonic deadline for waits.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32 like the system tick.
uint32_t TickCount();

// Milliseconds of a monotonic clock that does not wrap in practice.
uint64_t MonotonicMs();

// Blocks the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

// A point in monotonic time, ms milliseconds after its construction.
class Deadline {
  public:
    explicit Deadline(uint64_t ms) : m_end(MonotonicMs() + ms) {}

    void Restart(uint64_t ms) { m_end = MonotonicMs() + ms; }

    uint64_t RemainingMs() const {
        const uint64_t now = MonotonicMs();
        return now >= m_end ? 0u : m_end - now;
    }

    bool Expired() const { return MonotonicMs() >= m_end; }

  private:
    uint64_t m_end;
};

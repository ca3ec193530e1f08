// Time for every blocking wait of the serial transport: a wrapping
// millisecond tick for the pacing stamp and a monotonic deadline for waits.
#pragma once

#include <atomic>
#include <cstdint>

// Milliseconds of a monotonic clock, wrapping at 2^32 like the system tick.
uint32_t TickCount();

// Milliseconds of a monotonic clock that does not wrap in practice.
uint64_t MonotonicMs();

// A cheap millisecond tick for checks made on every call that only need to
// know whether a period of seconds has passed: the system's coarse clock,
// a few milliseconds behind the exact one, wrapping at 2^32.
uint32_t CoarseTickMs();

// Milliseconds since 1970-01-01 UTC by the system's clock, for timestamps
// that other programs read; it may step when the clock is set.
uint64_t WallClockMs();

// Blocks the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

// A 64-bit millisecond count built from a 32-bit tick that wraps every 49.7
// days: each reading adds the unsigned difference to the previous one. Right
// as long as it is read at least once per wrap (every wait reads it); a
// longer gap loses whole wraps, which no relative deadline notices. Safe to
// read from several threads.
class WrapExtendedTick {
  public:
    using Source = uint32_t (*)();
    constexpr explicit WrapExtendedTick(Source source) : m_source(source) {}

    uint64_t Now() {
        uint64_t last = m_last.load(std::memory_order_acquire);
        for (;;) {
            // Read after loading the last value, so that a successful
            // exchange never steps back over a newer reading.
            const uint32_t tick = m_source();
            const uint64_t now = last + static_cast<uint32_t>(tick - static_cast<uint32_t>(last));
            if (m_last.compare_exchange_weak(last, now, std::memory_order_acq_rel)) return now;
        }
    }

  private:
    Source m_source;
    std::atomic<uint64_t> m_last{0};
};

// A point in monotonic time, ms milliseconds after its construction. Tests
// hand in a clock of their own.
class Deadline {
  public:
    using Clock = uint64_t (*)();
    explicit Deadline(uint64_t ms, Clock clock = MonotonicMs)
        : m_clock(clock), m_end(clock() + ms) {}

    void Restart(uint64_t ms) { m_end = m_clock() + ms; }

    uint64_t RemainingMs() const {
        const uint64_t now = m_clock();
        return now >= m_end ? 0u : m_end - now;
    }

    bool Expired() const { return m_clock() >= m_end; }

  private:
    Clock m_clock;
    uint64_t m_end;
};

/*
 * Reads the POSIX clocks and reduces each timespec to whole milliseconds, dropping the rest: 5 s
 * and 1999999 ns give 5001.
 */
#include "clock.h"

#include <cerrno>
#include <ctime>

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t CoarseTickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint64_t WallClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() {
    // Keeps the low 32 bits: 4294967301 ms reads as 5.
    return static_cast<uint32_t>(MonotonicMs());
}

void SleepMs(uint32_t ms) {
    // 2500 ms splits into 2 s and 500000000 ns, since nanosleep rejects a nanosecond field of a
    // full second or more.
    timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // A signal must not shorten the pacing gap: sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

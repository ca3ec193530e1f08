#include "clock.h"

#include <windows.h>

uint64_t MonotonicMs() {
    return GetTickCount64();
}

uint32_t TickCount() {
    return GetTickCount();
}

void SleepMs(uint32_t ms) {
    Sleep(ms);
}

// The statically linked thread runtime calls GetTickCount64 through its
// import pointer, which the platform layer defines: the call must land in
// our run-time lookup, so that no module of ours imports it from KERNEL32.
#include "clock.h"

#include <gtest/gtest.h>

extern "C" __declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

namespace {

TEST(RuntimeTickImport, ResolvesToTheRunTimeLookup) {
    const uint64_t ours = MonotonicMs();
    const uint64_t viaImport = GetTickCount64();
    EXPECT_GE(viaImport, ours);
    EXPECT_LT(viaImport - ours, 1000u);
}

} // namespace

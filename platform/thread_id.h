// Which thread is running, for checks that ask whether a lock is the
// caller's own. Never 0, which stands for no thread.
#pragma once

#include <cstdint>

uintptr_t CurrentThreadId();

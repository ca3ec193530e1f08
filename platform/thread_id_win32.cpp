#include "thread_id.h"

#include <windows.h>

uintptr_t CurrentThreadId() {
    // No running thread has the id 0: it is the idle process's.
    return GetCurrentThreadId();
}

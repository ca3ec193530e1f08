#include "thread_id.h"

#include <pthread.h>

uintptr_t CurrentThreadId() {
    // glibc's thread handle is the address of the thread's descriptor.
    return (uintptr_t)pthread_self();
}

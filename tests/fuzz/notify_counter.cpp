// Stands in for the operator notification in the fuzz builds: a fuzz run
// makes millions of calls and must not start a process or a thread for any.
#include "tests/fuzz/notify_counter.h"

#include "notify.h"

#include <cstring>

namespace {
size_t g_count = 0;
} // namespace

void NotifyOperator(const char* message) {
    // Read the whole text, as the real notification copies it.
    if (message != nullptr) (void)std::strlen(message);
    ++g_count;
}

size_t NotifyCount() {
    return g_count;
}

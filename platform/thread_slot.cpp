#include "thread_slot.h"
#include "system_log.h"

#include <atomic>
#include <string>

namespace {

std::atomic<bool> g_reported{false};

} // namespace

void ReportRuntimeTracking() {
    const RuntimeTracking t = RuntimeTrackingOverflow();
    if (t.slots == 0 && t.semaphores == 0) return;
    if (g_reported.exchange(true)) return;
    SystemLog("library: " + std::to_string(t.slots) + " thread slot(s) and " +
              std::to_string(t.semaphores) +
              " semaphore(s) of the runtime found no room in the tables that give them back "
              "when the library is unloaded; they are left to the system, so each unload "
              "loses them (a host that reloads the driver very often may run out of thread "
              "slots). Nothing else is affected; report it with the driver's version");
}

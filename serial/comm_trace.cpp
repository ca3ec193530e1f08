#include "comm_trace.h"

#include <atomic>

namespace {

// Constant-initialised, so that a sink installed while the library loads is
// never overwritten by a later initialiser.
std::atomic<CommTraceSink*> g_sink{nullptr};

} // namespace

void InstallCommTraceSink(CommTraceSink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

void TraceLineTraffic(const uint8_t* data, int32_t count, int32_t send) {
    CommTraceSink* const sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink->Trace(data, count, send);
}

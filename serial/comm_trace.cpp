#include "comm_trace.h"

#include <atomic>

namespace {

// Constant-initialised, so that a sink installed while the library loads is
// never overwritten by a later initialiser.
std::atomic<CommTraceSink*> g_sink{nullptr};

} // namespace

CommTraceSink* InstallCommTraceSink(CommTraceSink* sink) {
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

void TraceLineTraffic(const uint8_t* data, int32_t count, int32_t send) {
    CommTraceSink* const sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink->Trace(data, count, send);
}

// Where the lines report their traffic. The serial engine knows nothing of
// trace files or of the switches that turn tracing on: whoever owns those
// installs a sink, and every write and every read of every line is handed to
// it. Without a sink nothing is recorded.
#pragma once

#include <cstdint>

class CommTraceSink {
  public:
    // One write (send = 1) or one read (send = 0) of count bytes; count may
    // be 0 for a read that got nothing. Must not fail towards the line.
    virtual void Trace(const uint8_t* data, int32_t count, int32_t send) = 0;

  protected:
    ~CommTraceSink() = default;
};

// The sink lives as long as any line may run; installed before the first
// line opens. Null removes it. Returns the sink it replaces.
CommTraceSink* InstallCommTraceSink(CommTraceSink* sink);

// Hands one write or read to the installed sink, if any.
void TraceLineTraffic(const uint8_t* data, int32_t count, int32_t send);

// Frame handling of the simulated UPS. Deliberately independent of the
// driver's own frame code: the simulator is the driver's peer, and a shared
// mistake would otherwise pass unnoticed on both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace upssim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kStart = 0xEA;
constexpr uint8_t kEnd = 0x16;
constexpr size_t kMinFrame = 8;   // EA L L EA addr code checksum 16
constexpr size_t kMaxFrame = 261; // L is one byte

uint8_t Sum(const uint8_t* p, size_t n);

// One request as the driver sends it: EA L L EA addr code|0x80 [sub] sum 16.
struct Request {
    uint8_t addr = 0;
    uint8_t code = 0; // bit 7 already cleared
    bool hasSub = false;
    uint8_t sub = 0;
};

// Parses a complete, well-formed request of exactly n bytes; false otherwise.
bool ParseRequest(const uint8_t* p, size_t n, Request& out);

// Cuts a byte stream into requests. Bytes that cannot start or belong to a
// well-formed request are reported as discarded, in arrival order.
class RequestScanner {
  public:
    using FrameFn = std::function<void(const uint8_t*, size_t, const Request&)>;
    using DiscardFn = std::function<void(const uint8_t*, size_t)>;

    void Feed(const uint8_t* p, size_t n, const FrameFn& onFrame, const DiscardFn& onDiscard);
    // Gives up on a partial frame (the line went quiet in the middle of one).
    void DropPending(const DiscardFn& onDiscard);
    bool HasPending() const { return !m_pending.empty(); }

  private:
    void FlushDiscarded(const DiscardFn& onDiscard);

    Bytes m_pending;
    Bytes m_discarded;
};

// Fills in the header, checksum and end byte of an answer frame whose length
// is frame.size(); the payload bytes stay as they are.
void SealAnswer(Bytes& frame, uint8_t addr, uint8_t code);

} // namespace upssim

// What a line's exchanges came to, counted where they happen, for the
// driver's metrics file. Only the holder of the line writes (every exchange,
// open and loss runs in its turn), so a count is a relaxed load and store,
// not a locked increment; the metrics writer reads them from any thread
// without taking the line, which a silent UPS may hold for many seconds.
#pragma once

#include <atomic>
#include <cstdint>

// A count with one writer and any number of readers.
class RelaxedCounter {
  public:
    void Add(uint64_t n = 1) {
        m_value.store(m_value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    uint64_t Get() const { return m_value.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> m_value{0};
};

// How an exchange ended, by its last attempt.
enum class LineOutcome : uint8_t {
    Valid,     // an answer passed every check
    Silent,    // no byte came back
    Refused,   // bytes came back and a check refused them (RefusedCheck says which)
    Lost,      // the device went away, or its port could not be opened again
    Cancelled, // the driver was shutting down
};
constexpr int kLineOutcomeCount = 5;
constexpr const char* kLineOutcomeNames[kLineOutcomeCount] = {"valid", "silent", "refused", "lost",
                                                              "cancelled"};

// The first check that refused an answer, in the order the checks are made.
enum class RefusedCheck : uint8_t {
    NoFrame,     // no start byte before an end byte
    Length,      // too short, or longer than the buffer
    StartBytes,  // the frame's two start bytes
    Address,     // not the equipment's address
    Code,        // not the command code asked for
    LengthByte,  // the L byte runs the checksum span past the checksum
    Checksum,    // the checksum byte
    EndByte,     // the last byte
    FrameLength, // the frame's length against its L byte (a setting asks for it)
    SubAddress,  // the sub-address the answer repeats (a setting asks for it)
};
constexpr int kRefusedCheckCount = 10;
constexpr const char* kRefusedCheckNames[kRefusedCheckCount] = {
    "no_frame",    "length",   "start_bytes", "address",      "code",
    "length_byte", "checksum", "end_byte",    "frame_length", "sub_address"};

struct LineStats {
    RelaxedCounter outcomes[kLineOutcomeCount];
    RelaxedCounter refused[kRefusedCheckCount];
    // Attempts after the first of an exchange.
    RelaxedCounter retries;
    // Opens that succeeded after the line's first: after a loss, a moved
    // path, or a port that would not open for a while.
    RelaxedCounter reopens;
    // MonotonicMs of the line's last valid answer; 0: none yet.
    std::atomic<uint64_t> lastValidMs{0};

    void Count(LineOutcome outcome) { outcomes[static_cast<int>(outcome)].Add(); }
    void CountRefused(RefusedCheck check) {
        outcomes[static_cast<int>(LineOutcome::Refused)].Add();
        refused[static_cast<int>(check)].Add();
    }
};

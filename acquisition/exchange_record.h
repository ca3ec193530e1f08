// The last exchange of each command code (and sub-address) of one
// equipment, for the driver's metrics file. Written by the exchange, under
// its equipment's lock; read by the metrics writer from any thread without
// that lock, which an exchange on a silent line holds for many seconds.
//
// The table has a fixed room per equipment, so the series of the file are
// bounded by the equipment rows: an equipment whose points name more
// (code, sub-address) pairs than that keeps the first ones it exchanged and
// counts the rest in Overflow().
#pragma once

#include <atomic>
#include <cstdint>

// The room is counted in groups, not in addresses: a cabinet's start
// addresses are free, so only the number of its modules and PDUs bounds the
// pairs it names. A full cabinet (32 modules, 16 PDUs) exchanges codes 01
// and 04 once each, 02 once per module and 05 once per PDU.
constexpr int32_t kFullCabinetModules = 32;
constexpr int32_t kFullCabinetPdus = 16;
constexpr int32_t kExchangeSeriesPerEquip = 2 + kFullCabinetModules + kFullCabinetPdus;

struct ExchangeEntry {
    uint8_t code = 0;
    uint8_t sub = 0;
    bool hasSub = false;
    int32_t status = 0;      // the host's status of the exchange: 0, 1 or 2
    uint64_t atMs = 0;       // MonotonicMs when it ended
    uint32_t durationMs = 0; // from its first request to its end
};

class ExchangeRecord {
  public:
    // The exchange of (code, sub) ended now with status after durationMs.
    // Under the equipment's lock.
    void Record(uint8_t code, bool hasSub, uint8_t sub, int32_t status, uint64_t atMs,
                uint32_t durationMs) {
        const uint32_t key = Key(code, hasSub, sub);
        const int32_t used = m_used.load(std::memory_order_relaxed);
        int32_t i = 0;
        while (i < used && m_keys[i].load(std::memory_order_relaxed) != key)
            ++i;
        if (i == used) {
            if (used == kExchangeSeriesPerEquip) {
                m_overflow.store(m_overflow.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
                return;
            }
            m_keys[i].store(key, std::memory_order_relaxed);
        }
        m_last[i].store(Pack(status, atMs, durationMs), std::memory_order_relaxed);
        // Publishes the key and the first value of a new entry.
        if (i == used) m_used.store(used + 1, std::memory_order_release);
    }

    // The entries so far, from any thread; returns how many were written.
    int32_t Read(ExchangeEntry* out, int32_t room) const {
        const int32_t used = m_used.load(std::memory_order_acquire);
        int32_t n = 0;
        for (int32_t i = 0; i < used && n < room; ++i, ++n) {
            const uint32_t key = m_keys[i].load(std::memory_order_relaxed);
            const uint64_t last = m_last[i].load(std::memory_order_relaxed);
            ExchangeEntry& e = out[n];
            e.code = static_cast<uint8_t>(key >> 8);
            e.sub = static_cast<uint8_t>(key);
            e.hasSub = (key & kHasSub) != 0;
            e.status = static_cast<int32_t>((last >> kDurationBits) & 3u);
            e.durationMs = static_cast<uint32_t>(last & kDurationMax);
            e.atMs = last >> (kDurationBits + 2);
        }
        return n;
    }

    // Exchanges of pairs that found the table full.
    uint64_t Overflow() const { return m_overflow.load(std::memory_order_relaxed); }

  private:
    // Status, time and duration in one word, so that a reader never sees the
    // status of one exchange with the duration of another: 40 bits of time
    // (34 years of uptime), 2 of status, 22 of duration (about 70 minutes;
    // longer is cut to that).
    static constexpr int kDurationBits = 22;
    static constexpr uint64_t kDurationMax = (uint64_t{1} << kDurationBits) - 1;
    static constexpr uint32_t kHasSub = 0x10000u;
    static constexpr uint32_t kInUse = 0x20000u;

    static uint32_t Key(uint8_t code, bool hasSub, uint8_t sub) {
        return kInUse | (hasSub ? kHasSub : 0u) | (uint32_t{code} << 8) | (hasSub ? sub : 0u);
    }
    static uint64_t Pack(int32_t status, uint64_t atMs, uint32_t durationMs) {
        const uint64_t d = durationMs > kDurationMax ? kDurationMax : durationMs;
        const uint64_t s = static_cast<uint64_t>(status) & 3u;
        return (atMs << (kDurationBits + 2)) | (s << kDurationBits) | d;
    }

    std::atomic<uint32_t> m_keys[kExchangeSeriesPerEquip] = {};
    std::atomic<uint64_t> m_last[kExchangeSeriesPerEquip] = {};
    std::atomic<int32_t> m_used{0};
    std::atomic<uint64_t> m_overflow{0};
};

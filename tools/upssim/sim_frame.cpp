#include "sim_frame.h"

namespace upssim {

uint8_t Sum(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return static_cast<uint8_t>(s & 0xFF);
}

namespace {

// A request carries the address and code, plus a sub-address for the module
// and PDU codes: two or three data bytes.
bool PlausibleLength(uint8_t l) {
    return l == 2 || l == 3;
}

} // namespace

bool ParseRequest(const uint8_t* p, size_t n, Request& out) {
    if (n < kMinFrame || p[0] != kStart || p[3] != kStart) return false;
    const uint8_t l = p[1];
    if (p[2] != l || !PlausibleLength(l) || n != size_t{6} + l) return false;
    if (p[n - 1] != kEnd || p[4 + l] != Sum(p + 4, l)) return false;
    if ((p[5] & 0x80) == 0) return false;
    out.addr = p[4];
    out.code = static_cast<uint8_t>(p[5] & 0x7F);
    out.hasSub = l == 3;
    out.sub = out.hasSub ? p[6] : 0;
    return true;
}

void RequestScanner::Feed(const uint8_t* p, size_t n, const FrameFn& onFrame,
                          const DiscardFn& onDiscard) {
    m_pending.insert(m_pending.end(), p, p + n);
    size_t pos = 0;
    while (pos < m_pending.size()) {
        const uint8_t* b = m_pending.data() + pos;
        const size_t avail = m_pending.size() - pos;
        if (b[0] != kStart) {
            m_discarded.push_back(b[0]);
            ++pos;
            continue;
        }
        if (avail < 4) break; // header not complete yet
        if (b[2] != b[1] || b[3] != kStart || !PlausibleLength(b[1])) {
            m_discarded.push_back(b[0]);
            ++pos;
            continue;
        }
        const size_t need = size_t{6} + b[1];
        if (avail < need) break;
        Request req;
        if (!ParseRequest(b, need, req)) {
            // Not a frame after all: resynchronise on the next start byte.
            m_discarded.push_back(b[0]);
            ++pos;
            continue;
        }
        FlushDiscarded(onDiscard);
        onFrame(b, need, req);
        pos += need;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
    FlushDiscarded(onDiscard);
}

void RequestScanner::DropPending(const DiscardFn& onDiscard) {
    m_discarded.insert(m_discarded.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    FlushDiscarded(onDiscard);
}

void RequestScanner::FlushDiscarded(const DiscardFn& onDiscard) {
    if (m_discarded.empty()) return;
    onDiscard(m_discarded.data(), m_discarded.size());
    m_discarded.clear();
}

void SealAnswer(Bytes& frame, uint8_t addr, uint8_t code) {
    const size_t n = frame.size();
    if (n < kMinFrame || n > kMaxFrame) return;
    const auto l = static_cast<uint8_t>(n - 6);
    frame[0] = kStart;
    frame[1] = l;
    frame[2] = l;
    frame[3] = kStart;
    frame[4] = addr;
    frame[5] = code;
    frame[n - 2] = Sum(frame.data() + 4, l);
    frame[n - 1] = kEnd;
}

} // namespace upssim

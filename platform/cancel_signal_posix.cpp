#include "cancel_signal.h"

#include "clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

CancelSignal::CancelSignal() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_waitable = fds[0];
        m_writeEnd = fds[1];
    }
}

CancelSignal::~CancelSignal() {
    if (m_waitable >= 0) ::close(static_cast<int>(m_waitable));
    if (m_writeEnd >= 0) ::close(static_cast<int>(m_writeEnd));
}

void CancelSignal::Set() {
    LockGuard guard(m_lock);
    if (m_set.load(std::memory_order_relaxed)) return;
    m_set.store(true, std::memory_order_release);
    // One byte keeps the read end readable until Reset drains it.
    if (m_writeEnd >= 0) {
        const char byte = 1;
        while (::write(static_cast<int>(m_writeEnd), &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

void CancelSignal::Reset() {
    LockGuard guard(m_lock);
    if (!m_set.load(std::memory_order_relaxed)) return;
    if (m_waitable >= 0) {
        char bytes[16];
        while (::read(static_cast<int>(m_waitable), bytes, sizeof bytes) > 0) {
        }
    }
    m_set.store(false, std::memory_order_release);
}

bool CancelSignal::Sleep(uint32_t ms) const {
    if (IsSet()) return false;
    if (m_waitable < 0) {
        SleepMs(ms);
        return !IsSet();
    }
    const Deadline deadline(ms);
    for (;;) {
        const uint64_t left = deadline.RemainingMs();
        if (left == 0) return !IsSet();
        pollfd p{static_cast<int>(m_waitable), POLLIN, 0};
        const int r = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (r > 0) return false;
        if (r < 0 && errno != EINTR) {
            SleepMs(static_cast<uint32_t>(left));
            return !IsSet();
        }
    }
}

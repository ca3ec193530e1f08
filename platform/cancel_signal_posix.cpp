/*
 * Keeps the flag, the event behind Sleep and, while attached, a pipe in step under m_lock. Set
 * puts one byte in the pipe for poll to see, and Reset drains it; a late attach writes the byte
 * for a flag already set.
 */
#include "cancel_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

void WriteOneByte(intptr_t fd) {
    const char byte = 1;
    while (::write(static_cast<int>(fd), &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace

CancelSignal::CancelSignal() = default;

CancelSignal::~CancelSignal() {
    DetachWaitable();
}

void CancelSignal::AttachWaitable() {
    LockGuard guard(m_lock);
    if (m_waitable.load(std::memory_order_relaxed) >= 0) return;
    int fds[2];
    // Non-blocking, so that the read loop in Reset ends on an empty pipe instead of hanging with
    // the lock held.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_writeEnd = fds[1];
    // One byte keeps the read end readable while the signal is set.
    if (m_set.load(std::memory_order_relaxed)) WriteOneByte(m_writeEnd);
    m_waitable.store(fds[0], std::memory_order_release);
}

void CancelSignal::DetachWaitable() {
    LockGuard guard(m_lock);
    const intptr_t readEnd = m_waitable.exchange(-1, std::memory_order_acq_rel);
    if (readEnd >= 0) ::close(static_cast<int>(readEnd));
    if (m_writeEnd >= 0) ::close(static_cast<int>(m_writeEnd));
    m_writeEnd = -1;
}

void CancelSignal::Set() {
    LockGuard guard(m_lock);
    // A repeated Set adds no second byte.
    if (m_set.load(std::memory_order_relaxed)) return;
    m_set.store(true, std::memory_order_release);
    m_sleep.Set();
    if (m_writeEnd >= 0) WriteOneByte(m_writeEnd);
}

void CancelSignal::Reset() {
    LockGuard guard(m_lock);
    if (!m_set.load(std::memory_order_relaxed)) return;
    const intptr_t readEnd = m_waitable.load(std::memory_order_relaxed);
    if (readEnd >= 0) {
        char bytes[16];
        while (::read(static_cast<int>(readEnd), bytes, sizeof bytes) > 0) {
        }
    }
    m_sleep.Reset();
    // The flag falls last: cleared before the event, it would let a new Sleep pass its check and
    // be woken at once by the stale event.
    m_set.store(false, std::memory_order_release);
}

bool CancelSignal::Sleep(uint32_t ms) const {
    if (IsSet()) return false;
    // The event's own wait is monotonic and ends when Set sets it.
    return !m_sleep.WaitMs(ms);
}

#include "thread_slot.h"

#include <pthread.h>

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long), "a key fits the index");

ThreadSlot::ThreadSlot() : m_index(0), m_taken(false) {
    pthread_key_t key;
    // No cleanup function is given, so a value is not freed when its thread ends.
    if (pthread_key_create(&key, nullptr) == 0) {
        m_index = key;
        m_taken = true;
    }
}

ThreadSlot::~ThreadSlot() {
    if (m_taken) pthread_key_delete(static_cast<pthread_key_t>(m_index));
}

void* ThreadSlot::Get() const {
    return m_taken ? pthread_getspecific(static_cast<pthread_key_t>(m_index)) : nullptr;
}

void ThreadSlot::Set(void* value) const {
    if (m_taken) pthread_setspecific(static_cast<pthread_key_t>(m_index), value);
}

void ReleaseRuntimeAtUnload() {}

RuntimeTracking RuntimeTrackingOverflow() {
    return {};
}

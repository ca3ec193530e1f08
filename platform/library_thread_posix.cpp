#include "library_thread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <memory>

namespace {

// The key whose thread-exit destructor drops a worker's reference. Made
// while the library loads and deleted while it unloads; the destructor is
// dlclose itself, called by the C library after the worker's function has
// returned, so the unload that it may cause runs no code of ours afterwards.
class ReleaseKey {
  public:
    ReleaseKey() {
        // dlclose returns an int that the caller of a key destructor
        // ignores; the detour through void(*)() is the form the compiler
        // accepts for a deliberate change of function type.
        const auto release =
            reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));
        m_ok = pthread_key_create(&m_key, release) == 0;
    }
    ~ReleaseKey() {
        if (m_ok) pthread_key_delete(m_key);
    }
    ReleaseKey(const ReleaseKey&) = delete;
    ReleaseKey& operator=(const ReleaseKey&) = delete;
    bool Ok() const { return m_ok; }
    pthread_key_t Get() const { return m_key; }

  private:
    pthread_key_t m_key{};
    bool m_ok = false;
};

ReleaseKey g_releaseKey;

struct Job {
    void (*body)(void*) = nullptr;
    void* arg = nullptr;
    void* self = nullptr; // the library's own handle: a reference on it
};

void* RunJob(void* param) {
    const std::unique_ptr<Job> job(static_cast<Job*>(param));
    if (job->self != nullptr) pthread_setspecific(g_releaseKey.Get(), job->self);
    job->body(job->arg);
    return nullptr;
}

// A new reference on the object that holds this code; null for a program
// linked statically, which is never unloaded.
void* ReferenceOnSelf() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RunJob), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

} // namespace

bool StartLibraryThread(void (*body)(void* arg), void* arg) {
    if (!g_releaseKey.Ok()) return false; // no safe release: the caller works alone
    auto job = std::make_unique<Job>();
    job->body = body;
    job->arg = arg;
    job->self = ReferenceOnSelf();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        if (job->self != nullptr) dlclose(job->self);
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, RunJob, job.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        if (job->self != nullptr) dlclose(job->self);
        return false;
    }
    job.release();
    return true;
}

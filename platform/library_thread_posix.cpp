#include "library_thread.h"

#include "system_log.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

// The key's destructor: dlclose under the type that a key destructor has.
// Its body is one jump to dlclose, so that dlclose returns straight to the C
// library's caller: after the unload that it may cause, no instruction of
// this library runs. It is written in assembly because C++ cannot promise
// a tail call, and a return into an unmapped library would crash; dlclose's
// int result lands in a register that the caller of a void function does
// not read.
extern "C" void zorwex_release_library(void* handle);

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
#define ZORWEX_RELEASE_BY_JUMP 1
#if defined(__CET__) && defined(__x86_64__)
#define ZORWEX_LANDING "endbr64\n"
#elif defined(__CET__)
#define ZORWEX_LANDING "endbr32\n"
#elif defined(__ARM_FEATURE_BTI_DEFAULT)
#define ZORWEX_LANDING "hint #34\n" // bti c
#else
#define ZORWEX_LANDING ""
#endif
#if defined(__x86_64__)
#define ZORWEX_JUMP "jmp dlclose@PLT\n"
#elif defined(__i386__)
// The GOT's address first, as a jump through the PLT of a shared object
// would need it in %ebx; the stack is as the caller left it when the jump
// is taken, so dlclose finds its argument and the caller's return address.
#define ZORWEX_JUMP                                                                                \
    "call 1f\n"                                                                                    \
    "1: pop %ecx\n"                                                                                \
    "addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx\n"                                                   \
    "jmp *dlclose@GOT(%ecx)\n"
#else
#define ZORWEX_JUMP "b dlclose\n"
#endif
__asm__(".text\n"
        ".globl zorwex_release_library\n"
        ".hidden zorwex_release_library\n"
        ".type zorwex_release_library, %function\n"
        ".p2align 4\n"
        "zorwex_release_library:\n" ZORWEX_LANDING ZORWEX_JUMP
        ".size zorwex_release_library, .-zorwex_release_library\n");
void (*const kRelease)(void*) = zorwex_release_library;
#else
void (*const kRelease)(void*) = nullptr;
#endif

namespace {

// The key whose thread-exit destructor drops a worker's reference. Made
// while the library loads and deleted while it unloads; the destructor is
// called by the C library after the worker's function has returned, so the
// unload that it may cause runs no code of ours afterwards. On a processor
// without the jump above there is no such destructor: a worker's
// reference is then never dropped, and the library stays loaded after the
// first worker (a safe loss).
class ReleaseKey {
  public:
    ReleaseKey() { m_ok = pthread_key_create(&m_key, kRelease) == 0; }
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

link_map* MapOf(void* handle) {
    link_map* map = nullptr;
    return handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

std::string DlError(const char* fallback) {
    const char* said = dlerror();
    return said != nullptr ? said : fallback;
}

// A new reference on the object that holds this code in self (null for a
// program that has it linked in, which is never unloaded); false, with
// why, when the object cannot be named or referenced.
bool ReferenceOnSelf(void*& self, std::string& why) {
    self = nullptr;
    Dl_info info{};
    link_map* ours = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&RunJob), &info, reinterpret_cast<void**>(&ours),
                RTLD_DL_LINKMAP) == 0 ||
        ours == nullptr) {
        why = "dladdr finds no loaded object for the library's own code";
        return false;
    }
    void* program = dlopen(nullptr, RTLD_NOW);
    const bool inProgram = program != nullptr && MapOf(program) == ours;
    if (program != nullptr) dlclose(program);
    if (inProgram) return true;
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        why = "dladdr gives no file name for the library";
        return false;
    }
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        why = std::string("dlopen(") + info.dli_fname +
              ", RTLD_NOLOAD): " + DlError("not loaded under that name");
        return false;
    }
    // The name must lead back to this very object, not to another of that
    // name loaded beside it.
    if (MapOf(handle) != ours) {
        dlclose(handle);
        why = std::string(info.dli_fname) + " names another loaded object than this library";
        return false;
    }
    self = handle;
    return true;
}

std::atomic<bool> g_referenceFailureLogged{false};

} // namespace

bool StartLibraryThread(void (*body)(void* arg), void* arg) {
    if (!g_releaseKey.Ok()) return false; // no safe release: the caller works alone
    auto job = std::make_unique<Job>();
    job->body = body;
    job->arg = arg;
    // Without a reference a host's unload could pull the code out from
    // under the worker: the caller works alone instead.
    std::string why;
    if (!ReferenceOnSelf(job->self, why)) {
        if (!g_referenceFailureLogged.exchange(true))
            SystemLog("library: no worker thread is started, as it could not keep the library "
                      "loaded (" +
                      why +
                      "); a poll of an equipment that is not listed finds nothing "
                      "until the next InitDrv");
        return false;
    }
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

#include "library_thread.h"

#include "system_log.h"

#include <windows.h>

#include <memory>

namespace {

struct Job {
    void (*body)(void*) = nullptr;
    void* arg = nullptr;
    HMODULE self = nullptr;
};

DWORD WINAPI RunJob(LPVOID param) {
    HMODULE self = nullptr;
    {
        // The block frees the Job before FreeLibraryAndExitThread, which does not return and so
        // would skip the destructor.
        const std::unique_ptr<Job> job(static_cast<Job*>(param));
        self = job->self;
        job->body(job->arg);
    }
    if (self != nullptr) FreeLibraryAndExitThread(self, 0);
    return 0;
}

} // namespace

bool StartLibraryThread(void (*body)(void* arg), void* arg) {
    auto job = std::make_unique<Job>();
    job->body = body;
    job->arg = arg;
    // Without a reference a host's unload could pull the code out from
    // under the worker: the caller works alone instead.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&RunJob), &job->self) ||
        job->self == nullptr) {
        static volatile LONG logged = 0;
        const DWORD error = GetLastError();
        if (InterlockedExchange(&logged, 1) == 0)
            SystemLog("library: no worker thread is started, as it could not keep the library "
                      "loaded (GetModuleHandleExA: " +
                      SystemErrorText(error) +
                      "); a poll of an equipment that is not listed finds nothing until the "
                      "next InitDrv");
        return false;
    }
    const HANDLE thread = CreateThread(nullptr, 0, RunJob, job.get(), 0, nullptr);
    if (thread == nullptr) {
        if (job->self != nullptr) FreeLibrary(job->self);
        return false;
    }
    job.release();
    CloseHandle(thread);
    return true;
}

// The library's entry routine. Only an unload by FreeLibrary matters here:
// a host that reloads its drivers must get back what the statically linked
// runtime took at the load. At process exit (reserved not null) nothing is
// given back, as other threads may still be inside the runtime.
#include "thread_slot.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) ReleaseRuntimeAtUnload();
    return TRUE;
}

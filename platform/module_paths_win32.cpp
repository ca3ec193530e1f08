/*
 * Gets this module's handle from an address inside it, and both paths from GetModuleFileNameA, for
 * which a null module means the host's executable.
 */
#include "module_paths.h"

#include <windows.h>

#include <vector>

void* OwnModuleHandle() {
    HMODULE module = nullptr;
    // The reference count stays as it is, so the caller must not pass the handle to FreeLibrary.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnModuleHandle), &module);
    return module;
}

std::string OwnModuleFileName() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(OwnModuleHandle()), path, MAX_PATH);
    return std::string(path, n > MAX_PATH ? MAX_PATH : n);
}

std::string HostExecutablePath(size_t maxBytes) {
    if (maxBytes == 0) return {};
    std::vector<char> path(maxBytes, '\0');
    GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(maxBytes));
    // A path that fills the buffer may come without its terminating zero.
    path.back() = '\0';
    return std::string(path.data());
}

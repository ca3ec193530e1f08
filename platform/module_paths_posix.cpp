/*
 * Finds this module through dladdr on an address inside it, and the host program through the link
 * /proc/self/exe.
 */
#include "module_paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {
int g_anchor; // an address inside this module, for dladdr
}

void* OwnModuleHandle() {
    Dl_info info{};
    if (dladdr(&g_anchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

std::string OwnModuleFileName() {
    Dl_info info{};
    if (dladdr(&g_anchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string name = info.dli_fname;
    // The main program reports an empty or relative name; resolve it.
    if (name.empty() || name.find('/') == std::string::npos) {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        // readlink writes no terminating zero, so the length comes from n. If it fails, the name
        // stays as the loader gave it.
        if (n > 0) name.assign(path, static_cast<size_t>(n));
    }
    return name;
}

std::string HostExecutablePath(size_t maxBytes) {
    if (maxBytes == 0) return {};
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0) return {};
    size_t len = static_cast<size_t>(n);
    // One byte is kept back for a terminating zero: maxBytes 5 gives at most 4 bytes of path.
    if (len > maxBytes - 1) len = maxBytes - 1;
    return std::string(path, len);
}

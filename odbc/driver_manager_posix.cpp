#include "driver_manager.h"

#include <odbcinst.h>
#include <sql.h>

#include <dlfcn.h>

namespace odbc {

namespace {

// Marks the library that holds symbol as never to be unloaded; it is loaded
// already, so nothing new is mapped. The handle taken for that is given back
// at once: the mark stays.
void KeepLoaded(void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return;
    if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(handle);
}

} // namespace

void KeepDriverManagerLoaded() {
    static const bool kept = [] {
        KeepLoaded(reinterpret_cast<void*>(&SQLAllocHandle));
        KeepLoaded(reinterpret_cast<void*>(&SQLGetPrivateProfileString));
        return true;
    }();
    (void)kept;
}

} // namespace odbc

#include "module_state.h"

#include "module_paths.h"
#include "thread_slot.h"

namespace {
// Taken when the library is loaded, before any entry point can run.
const ThreadSlot g_resourceModule;
} // namespace

ModuleStateGuard::ModuleStateGuard() : m_previous(g_resourceModule.Get()) {
    // A loaded module never moves, and asking the loader for it takes a lock
    // and a search on every call: every entry point would pay that.
    static void* const self = OwnModuleHandle();
    g_resourceModule.Set(self);
}

ModuleStateGuard::~ModuleStateGuard() {
    g_resourceModule.Set(m_previous);
}

void* CurrentResourceModule() {
    return g_resourceModule.Get();
}

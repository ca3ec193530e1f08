#include "module_state.h"

#include "module_paths.h"

namespace {
thread_local void* t_resourceModule = nullptr;
}

ModuleStateGuard::ModuleStateGuard() : m_previous(t_resourceModule) {
    // A loaded module never moves, and asking the loader for it takes a lock
    // and a search on every call: every entry point would pay that.
    static void* const self = OwnModuleHandle();
    t_resourceModule = self;
}

ModuleStateGuard::~ModuleStateGuard() {
    t_resourceModule = m_previous;
}

void* CurrentResourceModule() {
    return t_resourceModule;
}

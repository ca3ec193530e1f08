/*
 * Guards set the calling thread's resource module to this library and restore the previous one on
 * destruction, so they nest.
 */
#include "driver/module_state.h"

#include "driver/module_paths.h"

namespace {
thread_local void* t_resourceModule = nullptr;
}

ModuleStateGuard::ModuleStateGuard() : m_previous(t_resourceModule) {
    t_resourceModule = OwnModuleHandle();
}

ModuleStateGuard::~ModuleStateGuard() { t_resourceModule = m_previous; }

void* CurrentResourceModule() { return t_resourceModule; }

// Makes the driver library the source of dialog and message-box resources for
// the duration of an entry point, and puts the caller's state back after.
#pragma once

class ModuleStateGuard {
  public:
    ModuleStateGuard();
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

  private:
    void* m_previous;
};

// The module whose resources are current on this thread: the driver library
// inside an entry point, otherwise none.
void* CurrentResourceModule();

// One pointer per thread, kept in a slot of the system's own that is taken
// when the library is loaded and given back when it is unloaded. A
// thread_local would not do in the Windows library: the runtime emulates it
// with a slot it takes at every load and never gives back, and a host that
// reloads its drivers runs out of slots after about a thousand loads.
#pragma once

class ThreadSlot {
  public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's value; null until it sets one, and always null
    // when the system had no slot to give.
    void* Get() const;
    void Set(void* value) const;

  private:
    unsigned long m_index;
    bool m_taken;
};

// Called from the Windows library's entry routine when it is being unloaded
// by FreeLibrary (not at process exit): once the last static destructor has
// run, the slots that the statically linked runtime took for itself and its
// exception allocator's reserve are given back, as nothing of the library
// runs after that. Does nothing in a program or on POSIX systems, where the
// runtime is a shared library of its own.
void ReleaseRuntimeAtUnload();

// Thread slots and semaphores of the runtime that the Windows library's
// tables for ReleaseRuntimeAtUnload had no room for, since the load: each
// is left to the system at the unload, as it would be without the tables
// (one slot or one handle per load). Always zero on POSIX systems.
struct RuntimeTracking {
    unsigned long slots = 0;
    unsigned long semaphores = 0;
};
RuntimeTracking RuntimeTrackingOverflow();

// One system-log line the first time either count is above zero, with the
// counts; nothing otherwise. From a thread that holds no lock of the
// runtime (the driver's InitDrv and FreeDrv).
void ReportRuntimeTracking();

// A detached thread that keeps the library loaded while it runs: for work
// that may outlast the call that started it (a database call that stalls),
// so that a host that unloads the library meanwhile does not pull the code
// out from under the thread. The reference is taken before the thread
// starts and dropped after body has returned, by system code alone: no
// instruction of the library runs once the last reference is gone
// (Windows: FreeLibraryAndExitThread; POSIX: the release is a thread-exit
// destructor whose one instruction is a jump to the system's dlclose).
#pragma once

// Runs body(arg) on a new thread; false when no thread could be started, or
// no reference on the library could be taken (one system-log line the first
// time): body does not run, arg stays the caller's.
bool StartLibraryThread(void (*body)(void* arg), void* arg);

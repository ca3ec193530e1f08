// Where the driver library and its host program live.
#pragma once

#include <string>

// The handle of the module that holds this code (the driver library, or the
// test program that links the driver statically).
void* OwnModuleHandle();

// Full path of that module's file, as the system reports it.
std::string OwnModuleFileName();

// Full path of the host's executable file, cut to fit maxBytes - 1 bytes, as
// a read into room for maxBytes bytes would.
std::string HostExecutablePath(size_t maxBytes);

// The platform's directory separator for paths the driver composes.
constexpr char kPathSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

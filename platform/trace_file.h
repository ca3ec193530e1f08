// The file operations of the communication trace: one exclusive append per
// line, and the local time for its stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

class TraceFile {
  public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens path for writing, creating the file (never its directory) when
    // missing and keeping its contents, shared with nobody while open.
    bool Open(const char* path);
    // Appends n bytes at the end of the file.
    bool Append(const char* data, size_t n);

  private:
    intptr_t m_handle = -1;
};

// The local date and time now.
bool LocalTimeNow(std::tm& out);

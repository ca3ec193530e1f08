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
    // The open file's size in bytes, or -1 when it cannot be told.
    int64_t Size() const;
    void Close();

  private:
    intptr_t m_handle = -1;
};

// Renames the file from to the name to, replacing a file of that name.
bool RenameReplacing(const char* from, const char* to);

// The local date and time now.
bool LocalTimeNow(std::tm& out);

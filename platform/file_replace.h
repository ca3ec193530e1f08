// Replacing a whole file so that a reader never sees part of it: the new
// contents go into a temporary file beside it, which is then renamed over
// the old one (rename on POSIX, MoveFileExA with MOVEFILE_REPLACE_EXISTING
// on Windows, which XP has). A reader that opened the old file goes on
// reading it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReplaceFailure {
    uint32_t error = 0;    // errno or GetLastError; 0 when none was given
    const char* step = ""; // "create", "write", "close" or "rename"
};

// Writes n bytes of data to tempPath (created or emptied), then renames it to
// path. On failure the temporary file is removed and failure says where it
// stopped. Both paths must lie in one folder.
bool ReplaceFileContents(const std::string& path, const std::string& tempPath, const char* data,
                         size_t n, ReplaceFailure& failure);

// This process's id, for a temporary name no other process uses.
uint32_t CurrentProcessNumber();

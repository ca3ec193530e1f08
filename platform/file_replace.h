// Replacing a whole file so that a reader never sees part of it: the new
// contents go into a temporary file beside it, which is then renamed over
// the old one (rename on POSIX, MoveFileExA with MOVEFILE_REPLACE_EXISTING
// on Windows, which XP has). A reader that opened the old file goes on
// reading it whole.
//
// The folder may be shared with other users (a collector's folder), so no
// name in it is trusted: the temporary file has a new random name at every
// write and is made by this call alone (O_EXCL, CREATE_NEW), never through
// a link or a reparse point, and without waiting on whatever a name leads
// to (O_NONBLOCK: a planted FIFO would hold the writer until someone opens
// its other end). What was made is checked by its handle before a byte
// goes in. On POSIX a folder that every user may write without the sticky
// bit is refused: anyone could replace the file there after the rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReplaceFailure {
    uint32_t error = 0; // errno or GetLastError; 0 when none was given
    // "folder" (it cannot be opened), "unsafe" (every user may write it
    // and it has no sticky bit), "create", "check" (the new file is not a
    // regular file of this process's user), "write", "close" or "rename".
    const char* step = "";
    std::string temp; // the temporary file's path, once one was chosen
};

// A 64-bit random number for a temporary name; null: the system's source.
using TemporaryNameSource = uint64_t (*)();

// Writes n bytes of data to a new temporary file in folder, then renames it
// to folder/name. On failure the temporary file is removed and failure says
// where it stopped. A name that is taken is tried again under another, a
// few times.
bool ReplaceFileContents(const std::string& folder, const std::string& name, const char* data,
                         size_t n, ReplaceFailure& failure, TemporaryNameSource source = nullptr);

// How many names one write tries before it gives up with "create".
constexpr int kTemporaryNameAttempts = 8;

// The temporary file's name for name and a random number: hidden, and not
// ending in the name, so that a collector that reads the folder meanwhile
// skips it ("zorwex.prom" gives ".zorwex.prom.<16 hex digits>.tmp").
std::string TemporaryName(const std::string& name, uint64_t random);

// Reading the script of zorwex-points --load: a regular file only (a FIFO
// or a device would block or never end), and at most kMaxScriptBytes, which
// is held in memory a few times over (its text, the GBK copy, the
// statements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace points {

// 16 MB: the shipped template script is 7 KB, and a site's own script of a
// few thousand rows stays far below it.
constexpr uint64_t kMaxScriptBytes = 16 * 1024 * 1024;

enum class ScriptFileStatus { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };

struct ScriptFile {
    ScriptFileStatus status = ScriptFileStatus::CannotOpen;
    std::string text;
    std::string why;   // the system's text for CannotOpen and ReadFailed
    uint64_t size = 0; // for TooLarge: the size found
};

ScriptFile ReadScriptFile(const std::string& path);

} // namespace points

/*
 * Answers single lookups through the Windows profile functions, which find the file by its bare
 * name. Reading the whole text goes another way: the full path is built from the Windows directory
 * and the file is read as raw bytes.
 */
#include "profile.h"

#include <windows.h>

#include <vector>

namespace {
// Named without a directory: the system's place for profile files applies.
constexpr const char* kProfileFile = "Module.ini";
} // namespace

int32_t ProfileInt(const char* section, const char* key, int32_t def) {
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, kProfileFile));
}

std::string ProfileString(const char* section, const char* key, const std::string& def) {
    // A value that fills the whole room may have been cut; try a larger room.
    for (DWORD room = 256; room <= 65536; room *= 4) {
        std::vector<char> buf(room, '\0');
        const DWORD n =
            GetPrivateProfileStringA(section, key, def.c_str(), buf.data(), room, kProfileFile);
        // A cut value returns room - 1, so 255 in a room of 256 leads to a second try with 1024.
        // An uncut value of just that length is read again too.
        if (n + 1 < room) return std::string(buf.data(), n);
    }
    return def;
}

bool ProfileFileNamed() {
    return false;
}

std::string ProfileFilePath() {
    char dir[MAX_PATH] = "";
    // The call returns 0 on failure and the needed size when the buffer is too short, so only a
    // count below the buffer size marks a usable path.
    const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    std::string path = (n > 0 && n < sizeof dir) ? std::string(dir, n) : std::string();
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path + kProfileFile;
}

bool ReadProfileText(std::string& content, uint32_t& error) {
    const std::string path = ProfileFilePath();
    // Sharing for writing lets the open succeed while another program holds the file open to write
    // it.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    content.clear();
    char chunk[16384];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0 &&
           content.size() < 1024 * 1024)
        content.append(chunk, got);
    CloseHandle(h);
    error = 0;
    return true;
}

// The system's profile functions keep the file cached.
ProfileReadBatch::ProfileReadBatch() = default;
ProfileReadBatch::~ProfileReadBatch() = default;

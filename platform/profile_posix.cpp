#include "profile.h"

#include "profile_text.h"
#include "system_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace {

// A profile file holds a few dozen lines; anything near this size is not one.
constexpr size_t kMaxProfileBytes = 1024 * 1024;

enum ProfileState { kReadable = 0, kNotRegular = 1, kTooLarge = 2, kCannotOpen = 3 };

// Reports a profile file that is refused or cut, once per file and state.
void ReportProfile(const std::string& path, ProfileState state, const std::string& text) {
    static StateLog log;
    const int key =
        state == kReadable ? 0 : static_cast<int>((std::hash<std::string>{}(path) << 2) | state);
    log.Report(key, text);
}

// The whole profile file, or empty when it cannot be read. Only a regular
// file is read, and only up to kMaxProfileBytes: a FIFO or a device named by
// MODULE_INI must neither block the load nor swallow memory. The file is read
// at each lookup outside a batch: lookups happen at load and at port opens
// only.
std::string ReadProfileFile() {
    const std::string path = ProfileFilePath();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Without a profile file every setting keeps its default; that is
        // worth a line only when the file was named on purpose.
        const int error = errno;
        if (ProfileFileNamed())
            ReportProfile(path, kCannotOpen,
                          "profile file " + path + " named by MODULE_INI cannot be read: " +
                              SystemErrorText(static_cast<uint32_t>(error)) +
                              "; every setting keeps its default (check the name in MODULE_INI "
                              "and that the driver's user may read the file)");
        return {};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        ReportProfile(path, kNotRegular,
                      "profile file " + path +
                          " is not a regular file; its settings are not used (check MODULE_INI)");
        return {};
    }
    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(chunk, static_cast<size_t>(n));
        if (content.size() > kMaxProfileBytes) break;
    }
    close(fd);
    if (content.size() > kMaxProfileBytes) {
        // Cut at the end of the last whole line inside the limit.
        const size_t end = content.rfind('\n', kMaxProfileBytes - 1);
        content.resize(end == std::string::npos ? 0 : end + 1);
        ReportProfile(path, kTooLarge,
                      "profile file " + path + " is larger than " +
                          std::to_string(kMaxProfileBytes / 1024) +
                          " KB; only the lines within its first " +
                          std::to_string(kMaxProfileBytes / 1024) + " KB are used");
        return content;
    }
    ReportProfile(path, kReadable, "profile file " + path + " is read again");
    return content;
}

// The content of the innermost batch of this thread, if any.
thread_local const std::string* t_batchContent = nullptr;

bool Lookup(const char* section, const char* key, std::string& value) {
    if (t_batchContent != nullptr) return FindProfileValue(*t_batchContent, section, key, value);
    return FindProfileValue(ReadProfileFile(), section, key, value);
}

} // namespace

bool ProfileFileNamed() {
    const char* env = std::getenv("MODULE_INI");
    return env != nullptr && *env != '\0';
}

std::string ProfileFilePath() {
    return ProfileFileNamed() ? std::getenv("MODULE_INI") : "/etc/Module.ini";
}

bool ReadProfileText(std::string& content, uint32_t& error) {
    const std::string path = ProfileFilePath();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) {
        error = 0;
        return false;
    }
    content = ReadProfileFile();
    error = 0;
    return true;
}

ProfileReadBatch::ProfileReadBatch() {
    if (t_batchContent != nullptr) return;
    m_outermost = true;
    m_content = ReadProfileFile();
    t_batchContent = &m_content;
}

ProfileReadBatch::~ProfileReadBatch() {
    if (m_outermost) t_batchContent = nullptr;
}

int32_t ProfileInt(const char* section, const char* key, int32_t def) {
    std::string value;
    if (!Lookup(section, key, value)) return def;
    return ProfileValueToInt(value, def);
}

std::string ProfileString(const char* section, const char* key, const std::string& def) {
    std::string value;
    if (!Lookup(section, key, value)) return def;
    return value;
}

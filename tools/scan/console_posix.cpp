/*
 * Keeps a terminal device's termios settings between Save and Restore, opening the device afresh
 * in each call and holding no descriptor in between.
 */
#include "console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace scan {

struct SavedLine::State {
    termios tio{};
};

bool ErrorIsTerminal() {
    return isatty(fileno(stderr)) == 1;
}

bool IsBusyError(uint32_t code) {
    return code == EWOULDBLOCK || code == EAGAIN || code == EBUSY;
}

SavedLine::SavedLine() = default;
// Defined here because unique_ptr can delete State only where the type is complete.
SavedLine::~SavedLine() = default;

namespace {

// Opening a terminal without becoming its controlling process and without
// waiting for a carrier changes nothing on the line.
int OpenQuietly(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

bool SavedLine::Save(const std::string& devicePath, bool& busy) {
    busy = false;
    m_state.reset();
    m_path = devicePath;
    const int fd = OpenQuietly(devicePath);
    if (fd < 0) {
        busy = errno == EBUSY;
        return false;
    }
    auto state = std::make_unique<State>();
    const bool ok = tcgetattr(fd, &state->tio) == 0;
    ::close(fd);
    if (ok) m_state = std::move(state);
    return ok;
}

bool SavedLine::Restore(std::string& why) {
    // Nothing was saved, so there is nothing to put back and no failure to report.
    if (!m_state) return true;
    const int fd = OpenQuietly(m_path);
    if (fd < 0) {
        why = std::string("cannot open it again: ") + std::strerror(errno);
        return false;
    }
    const bool ok = tcsetattr(fd, TCSANOW, &m_state->tio) == 0;
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        why = std::string("the device refused its earlier settings: ") + std::strerror(error);
        return false;
    }
    // A second Restore then does nothing; after a failure the state stays for another try.
    m_state.reset();
    return true;
}

} // namespace scan

#include "file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

bool Fail(ReplaceFailure& failure, const char* step, int error) {
    failure.step = step;
    failure.error = static_cast<uint32_t>(error);
    return false;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    // The close's own result: a full disk may show only then.
    int Close() {
        if (m_fd < 0) return 0;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

  private:
    int m_fd;
};

uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The kernel's random bytes; should it have none to give (a machine just
// started), a mix of the clock, the process and a count: the name is then
// guessable, which costs an attacker's planted file only a retry, as
// O_EXCL never opens what is there.
uint64_t SystemRandom() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::atomic<uint64_t> count{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Mix(static_cast<uint64_t>(now.tv_sec) * 1000000000ull +
               static_cast<uint64_t>(now.tv_nsec)) ^
           Mix((static_cast<uint64_t>(::getpid()) << 32) + count.fetch_add(1));
}

} // namespace

bool ReplaceFileContents(const std::string& folder, const std::string& name, const char* data,
                         size_t n, ReplaceFailure& failure, TemporaryNameSource source) {
    // Every step below names its file relative to this descriptor, so the
    // folder that was checked is the folder written, whatever its path
    // leads to meanwhile.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return Fail(failure, "folder", errno);
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) return Fail(failure, "folder", errno);
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
        return Fail(failure, "unsafe", 0);

    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temp = TemporaryName(name, source ? source() : SystemRandom());
        failure.temp = prefix + temp;
        // O_EXCL with O_CREAT opens no file that is there, a link included;
        // O_NOFOLLOW and O_NONBLOCK hold even where a file system does not
        // honour that.
        fd = ::openat(dir.Get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return Fail(failure, "create", errno);
    }
    if (fd < 0) return Fail(failure, "create", EEXIST);
    Descriptor file(fd);
    auto failAndRemove = [&](const char* step, int error) {
        file.Close();
        ::unlinkat(dir.Get(), temp.c_str(), 0);
        return Fail(failure, step, error);
    };
    if (::fstat(file.Get(), &st) != 0) return failAndRemove("check", errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return failAndRemove("check", 0);

    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(file.Get(), data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return failAndRemove("write", w < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(w);
    }
    if (file.Close() != 0) {
        const int error = errno;
        ::unlinkat(dir.Get(), temp.c_str(), 0);
        return Fail(failure, "close", error);
    }
    // A FIFO or a link planted under the final name is replaced, not
    // followed: rename swaps the folder's entry.
    if (::renameat(dir.Get(), temp.c_str(), dir.Get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(dir.Get(), temp.c_str(), 0);
        return Fail(failure, "rename", error);
    }
    return true;
}

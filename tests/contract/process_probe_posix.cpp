/*
 * Takes a usage snapshot from /proc/self, the allocator and getrusage, and repoints symbolic links
 * by renaming. A figure that cannot be read from /proc or getrusage stays -1, which keeps it apart
 * from a real zero.
 */
#include "tests/contract/process_probe.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's, and its statistics with it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

long CountEntries(const char* dir, long own) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    long n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    // With own = 1, five listed descriptors give 4, since the fifth belongs to opendir itself.
    return n - own;
}

} // namespace

ProcessUsage MeasureProcess() {
    ProcessUsage u;
    u.handles = CountEntries("/proc/self/fd", 1); // less the listing's own descriptor
    u.ownHandles = u.handles;
    u.threads = CountEntries("/proc/self/task", 0);
#if defined(__SANITIZE_ADDRESS__)
    u.heapBytes = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    u.heapBytes = static_cast<int64_t>(mallinfo2().uordblks);
#endif
    // User 1.25 s and system 0.5 s add up as 1 + 750000 / 1e6 = 1.75.
    rusage r{};
    if (getrusage(RUSAGE_SELF, &r) == 0)
        u.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    return u;
}

long DescriptorsOn(const std::string& posixPath) {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    long n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        const std::string entry = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminator, so the length bounds the text. The kernel reports the
        // resolved path: a posixPath that is itself a symbolic link matches nothing.
        const ssize_t len = readlink(entry.c_str(), target, sizeof target - 1);
        if (len > 0 && posixPath == std::string(target, static_cast<size_t>(len))) ++n;
    }
    closedir(d);
    return n;
}

bool PointLink(const std::string& linkPath, const std::string& target) {
    const std::string temp = linkPath + ".new";
    // A leftover temporary link would make symlink fail.
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) return false;
    // rename replaces the old link in one step, so linkPath never goes missing in between.
    return rename(temp.c_str(), linkPath.c_str()) == 0;
}

std::string PosixPathOf(const std::string& portName) {
    return portName;
}
std::string PortNameOf(const std::string& posixPath) {
    return posixPath;
}

#include "tools/host/host_platform.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

std::string ExecutableDir() {
    char path[PATH_MAX];
    // readlink writes no terminator, so its count sets the string's length: /opt/x/host ends up as
    // /opt/x.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string dir(path, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

char PathSeparator() {
    return '/';
}

namespace {

// Converts with iconv; an unconvertible byte becomes '?' and conversion goes
// on behind it.
std::string Convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    char chunk[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = chunk;
        size_t room = sizeof chunk;
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out.push_back('?');
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string ArgumentToGbk(const char* argument) {
    return Convert("GBK", "UTF-8", argument ? argument : "");
}

std::string CurrentDir() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

void PrepareOutput() {}

namespace {
// The type a signal handler may write while the interrupted code reads it.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
    g_stop = 1;
}
} // namespace

void InstallStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() {
    return g_stop != 0;
}

#include "tool_platform.h"

#include "gbk_text.h"

#include <odbcinst.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string dir(path, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

char PathSeparator() {
    return '/';
}

std::string ArgumentToGbk(const char* argument) {
    return Utf8ToGbk(argument ? argument : "");
}

std::string CurrentDir() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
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

void ShowSystemLogOnStderr() {
    setenv("ZORWEX_SYSTEM_LOG", "stderr", 0);
}

bool DirectoryWritable(const std::string& dir, std::string& why) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        why = "does not exist";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "is not a folder";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        const passwd* pw = getpwuid(geteuid());
        why = std::string("may not be written by the user ") +
              (pw ? pw->pw_name : std::to_string(geteuid()).c_str());
        return false;
    }
    return true;
}

std::string DataSourceDatabase(const std::string& dsn) {
    char value[1024] = "";
    const int n =
        SQLGetPrivateProfileString(dsn.c_str(), "Database", "", value, sizeof value, "odbc.ini");
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// Stand-in for the host's operator message program. With ZORWEX_MSGBOX_LOG
// naming a file, it appends what it was started with, plus a newline, to that
// file and exits: on Windows the whole command line as the system hands it
// over, on POSIX the single argument (anything else is recorded as a usage
// fault so a test sees it). Without the variable it shows the message on
// standard output, as a message program on a machine without a desktop would.
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include "gbk_text.h"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// The message is the command line after the program's name and one blank.
std::string MessageOf(const std::string& commandLine) {
    size_t i = 0;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t close = commandLine.find('"', 1);
        i = close == std::string::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && commandLine[i] != ' ' && commandLine[i] != '\t')
            ++i;
    }
    if (i < commandLine.size()) ++i; // the one blank
    return commandLine.substr(i);
}

// One write with the system's own append, and no second writer while it
// lasts: Wine's append takes the end of the file and then writes there, so
// programs started at the same moment would otherwise overwrite each other's
// lines. A writer that finds the file taken tries again for a while.
bool AppendLine(const char* path, const std::string& line) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const DWORD start = GetTickCount();
    while ((h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE &&
           GetLastError() == ERROR_SHARING_VIOLATION && GetTickCount() - start < 60000)
        Sleep(5);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == line.size();
}
#else
bool AppendLine(const char* path, const std::string& line) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const ssize_t n = write(fd, line.data(), line.size());
    return close(fd) == 0 && n == static_cast<ssize_t>(line.size());
}
#endif

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    const std::string commandLine = GetCommandLineA();
#endif
    const char* logPath = std::getenv("ZORWEX_MSGBOX_LOG");
    if (logPath == nullptr || *logPath == '\0') {
#if defined(_WIN32)
        const std::string shown = MessageOf(commandLine); // the console speaks the code page
#else
        std::string message;
        for (int i = 1; i < argc; ++i)
            message += (i > 1 ? " " : "") + std::string(argv[i]);
        const std::string shown = GbkToUtf8(message);
#endif
        std::printf("%s\n", shown.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
#if defined(_WIN32)
    std::string line = commandLine;
#else
    std::string line =
        argc == 2 ? argv[1] : "<expected one argument, got " + std::to_string(argc - 1) + ">";
#endif
    line += '\n';
    if (!AppendLine(logPath, line)) {
        std::fprintf(stderr, "MsgBox.exe: cannot append to %s\n", logPath);
        return 1;
    }
    return 0;
}

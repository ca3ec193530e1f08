// Appends what it was started with, plus a newline, to the file named by
// ZORWEX_MSGBOX_LOG, then exits. Windows: the whole command line as the
// system hands it over. POSIX: the single argument (anything else is recorded
// as a usage fault so a test sees it).
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    const char* logPath = std::getenv("ZORWEX_MSGBOX_LOG");
    if (logPath == nullptr || *logPath == '\0') {
        std::fprintf(stderr, "MsgBox.exe: set ZORWEX_MSGBOX_LOG to the file to record into\n");
        return 2;
    }
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    std::string line = GetCommandLineA();
#else
    std::string line =
        argc == 2 ? argv[1] : "<expected one argument, got " + std::to_string(argc - 1) + ">";
#endif
    line += '\n';
    std::FILE* f = std::fopen(logPath, "ab");
    if (f == nullptr) {
        std::fprintf(stderr, "MsgBox.exe: cannot open %s for appending\n", logPath);
        return 1;
    }
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}

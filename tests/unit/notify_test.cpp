#include "message_program.h"
#include "notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using message_program::Recorded;
using message_program::Scope;
using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
int ThreadsOfThisProcess() {
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// A process that ends while the box's worker is still inside the window
// system makes Wine report a broken client pipe and a failed exit, although
// the test passed: let the worker finish first.
void WaitForThreadsToEnd(int before) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (ThreadsOfThisProcess() > before && Clock::now() < end)
        Sleep(20);
}
#else
int ZombieChildren() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = message_program::ReadFile(entry.path() / "stat");
        // pid (name) state ppid ...; the name may hold blanks and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && state == 'Z' &&
            ppid == static_cast<long>(getpid()))
            ++zombies;
    }
    return zombies;
}
#endif

// The caller must never wait for the program or for the operator; the bound
// only catches a notification that blocks.
void NotifyAndExpectPromptReturn(const char* message) {
    const auto start = Clock::now();
    NotifyOperator(message);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "NotifyOperator blocked";
}

TEST(NotifyOperator, StartsTheProgramOnceWithTheMessageUnchanged) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"plain", "通讯失败,请检查串口"},
        {"blanks and quotes", "a  \"quoted\" 'text'  with\tblanks"},
        {"outer blanks", "  leading and trailing  "},
        {"lone quote", "\"unbalanced"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scope scope(Scope::kPresent);
        NotifyAndExpectPromptReturn(c.message);
        const auto lines = scope.WaitForLines(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], Recorded(c.message));
    }
}

TEST(NotifyOperator, OneStartPerNotificationAndNullIsEmpty) {
    Scope scope(Scope::kPresent);
    NotifyAndExpectPromptReturn("first");
    NotifyAndExpectPromptReturn(nullptr);
    NotifyAndExpectPromptReturn("third");
    auto lines = scope.WaitForLines(3);
    ASSERT_EQ(lines.size(), 3u);
    // Give a stray extra start the chance to show up before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lines = message_program::Lines(message_program::ReadFile(scope.Log()));
    ASSERT_EQ(lines.size(), 3u);
    // Three processes race to append: compare without regard to order.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {Recorded("first"), Recorded(""), Recorded("third")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
#if !defined(_WIN32)
    // The programs were reaped behind the caller's back: no zombies remain.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ZombieChildren() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ZombieChildren(), 0);
#endif
}

#if defined(_WIN32)
HWND WaitForWindow(const char* caption) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    HWND w = nullptr;
    while ((w = FindWindowA(nullptr, caption)) == nullptr && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return w;
}

struct TextSearch {
    const std::string* text;
    bool found;
};

BOOL CALLBACK CompareChildText(HWND child, LPARAM arg) {
    auto* s = reinterpret_cast<TextSearch*>(arg);
    char buf[512];
    const int n = GetWindowTextA(child, buf, sizeof buf);
    if (n >= 0 && std::string(buf, n) == *s->text) s->found = true;
    return !s->found;
}

bool HasChildText(HWND parent, const std::string& text) {
    TextSearch search{&text, false};
    EnumChildWindows(parent, CompareChildText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
#else
// Sends standard error to a file for the lifetime of the object.
class StderrToFile {
  public:
    explicit StderrToFile(const std::filesystem::path& path)
        : m_saved(dup(STDERR_FILENO)), m_path(path) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::filesystem::remove(m_path);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

  private:
    int m_saved;
    std::filesystem::path m_path;
};
#endif

TEST(NotifyOperator, WithoutTheProgramFallsBackAndStillReturnsAtOnce) {
    Scope scope(Scope::kMissing);
#if defined(_WIN32)
    // The message box waits for an operator on its worker thread; the caller
    // goes on regardless. Only with a display can the box itself be checked.
    const int threadsBefore = ThreadsOfThisProcess();
    NotifyAndExpectPromptReturn("fallback \"message\" 数据");
    if (!message_program::GetEnv("DISPLAY").empty()) {
        const HWND box = WaitForWindow("ZORWEX");
        ASSERT_NE(box, nullptr) << "no message box appeared";
        EXPECT_TRUE(HasChildText(box, "fallback \"message\" 数据"));
        EXPECT_NE(GetDlgItem(box, IDOK), nullptr) << "the box has no OK button";
        PostMessageA(box, WM_COMMAND, IDOK, 0); // the operator confirms
    }
    WaitForThreadsToEnd(threadsBefore);
#else
    const auto capture = std::filesystem::path(scope.Log()).replace_extension(".stderr");
    std::vector<std::string> lines;
    {
        StderrToFile redirect(capture);
        NotifyAndExpectPromptReturn("fallback \"message\" 数据");
        lines = message_program::WaitForLines(capture, 1);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ZORWEX: fallback \"message\" 数据");
#endif
    EXPECT_FALSE(std::filesystem::exists(scope.Log())) << "a program ran although none was found";
}

} // namespace

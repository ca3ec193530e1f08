#include "gbk_text.h"
#include "message_program.h"
#include "notify.h"
#include "system_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    // GBK in, UTF-8 out, so that journals and terminals show it.
    EXPECT_EQ(lines[0], std::string(u8"ZORWEX: fallback \"message\" 数据"));
#endif
    EXPECT_FALSE(std::filesystem::exists(scope.Log())) << "a program ran although none was found";
}

// Notices raised on several lines at the same moment each arrive whole and
// none is lost, through the program and (POSIX) through the fallback.
TEST(NotifyOperator, NoticesOfSeveralLinesAtOnceArriveWhole) {
    constexpr int kThreads = 8;
    constexpr int kEach = 4;
    auto message = [](int thread, int k) {
        std::string text = "线路" + std::to_string(thread) + " 通知" + std::to_string(k) + ":";
        for (int i = 0; i < 60; ++i)
            text += " 数据库配置有误!";
        return text;
    };
    auto raiseAll = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k)
                    NotifyOperator(message(t, k).c_str());
            });
        for (std::thread& t : threads)
            t.join();
    };
    std::multiset<std::string> expected, expectedFallback;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kEach; ++k) {
            expected.insert(Recorded(message(t, k)));
#if !defined(_WIN32)
            expectedFallback.insert("ZORWEX: " + GbkToUtf8(message(t, k)));
#endif
        }
    {
        SCOPED_TRACE("program");
        Scope scope(Scope::kPresent);
        raiseAll();
        const auto lines = scope.WaitForLines(kThreads * kEach);
        EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
    }
#if !defined(_WIN32)
    {
        SCOPED_TRACE("fallback");
        Scope scope(Scope::kMissing);
        const auto capture = std::filesystem::path(scope.Log()).replace_extension(".stderr");
        std::vector<std::string> lines;
        {
            StderrToFile redirect(capture);
            raiseAll();
            lines = message_program::WaitForLines(capture, kThreads * kEach);
        }
        EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expectedFallback);
    }
#endif
}

#if !defined(_WIN32)
// A host whose standard error is a pipe that nobody reads must not be held
// up by a notice: the line goes in whole when there is room, else not at all.
TEST(NotifyOperator, FallbackNeverWaitsOnAFullPipe) {
    Scope scope(Scope::kMissing);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Fill the pipe through a non-blocking description of the test's own,
    // then leave the end that stands in for standard error blocking.
    const int flags = fcntl(fds[1], F_GETFL);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    size_t filled = 0;
    for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;)
        filled += static_cast<size_t>(n);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, flags), 0);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);

    NotifyAndExpectPromptReturn("全满: nobody reads this pipe");
    std::string drained;
    auto drain = [&] {
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            drained.append(buf, static_cast<size_t>(n));
    };
    drain();
    EXPECT_EQ(drained, std::string(filled, 'f')) << "a cut line went in";
    drained.clear();
    NotifyAndExpectPromptReturn("有空: room again");
    drain();
    EXPECT_EQ(drained, std::string(u8"ZORWEX: 有空: room again\n"));

    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(fds[0]);
    close(fds[1]);
}
#endif

} // namespace

// The trace path may hold something other than a file. A FIFO there must not
// block the exchange it traces (an open for writing waits for a reader), and
// a device must not swallow the lines: only regular files are written.
#include "trace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

class TracePath : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("zorwex-tracepath-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string Path() const { return (m_dir / "DebugComNN.log").string(); }

    fs::path m_dir;
};

TEST_F(TracePath, AFifoIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
    // Bounded only to catch the hang; with a reader present the open would
    // succeed, so the refusal must come from the file's type.
    int reader = -1;
    for (const bool withReader : {false, true}) {
        if (withReader) {
            reader = ::open(Path().c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        auto opened = std::async(std::launch::async, [this] {
            TraceFile file;
            return file.Open(Path().c_str());
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Unblock the stuck open before failing.
            const int unblock = ::open(Path().c_str(), O_RDONLY | O_NONBLOCK);
            opened.wait();
            ::close(unblock);
            FAIL() << "opening a FIFO as the trace file blocked";
        }
        EXPECT_FALSE(opened.get()) << "with a reader: " << withReader;
    }
    ::close(reader);
}

TEST_F(TracePath, OnlyARegularFileIsWritten) {
    fs::create_symlink("/dev/null", Path());
    TraceFile device;
    EXPECT_FALSE(device.Open(Path().c_str()));
    fs::remove(Path());
    fs::create_directory(Path());
    TraceFile directory;
    EXPECT_FALSE(directory.Open(Path().c_str()));
    fs::remove(Path());
    TraceFile file;
    ASSERT_TRUE(file.Open(Path().c_str()));
    EXPECT_TRUE(file.Append("line\r\n", 6));
    EXPECT_EQ(fs::file_size(Path()), 6u);
}

// The driver does not create the trace folder: without it no frame is
// traced, which the user hears of once, not at every frame.
TEST_F(TracePath, AMissingFolderIsSaidOnce) {
    const std::string log = (m_dir / "system.log").string();
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    const std::string missing = (m_dir / "BINR" / "DebugComNN.log").string();
    for (int i = 0; i < 3; ++i) {
        TraceFile file;
        EXPECT_FALSE(file.Open(missing.c_str()));
    }
    unsetenv("ZORWEX_SYSTEM_LOG");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "ZORWEX: trace file " + missing +
                  " cannot be opened: No such file or directory (errno 2); no frame is "
                  "traced (check that the folder BINR exists under the project path, which "
                  "the driver does not create, and that the driver's user may write there)\n");
}

} // namespace

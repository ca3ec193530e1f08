// The communication trace file, byte for byte.
#include "equip_driver.h"
#include "module_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The stamp is 21 characters wide, two brackets around the 19 of date and time in local time; the
// first test cuts and masks the lines by that width.
std::string Stamp(std::time_t t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S]", std::localtime(&t));
    return buf;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceLog : public ::testing::Test {
  protected:
    // The folder gets a random name and no BINR in it, so a test that wants the trace written has
    // to create BINR itself.
    void SetUp() override {
        m_project =
            fs::temp_directory_path() / ("zorwex-trace-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_project);
        m_driver.m_strProjectPath = m_project.string();
    }
    void TearDown() override {
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(m_project, ignored);
    }
    fs::path LogFile() const { return m_project / "BINR" / "DebugComNN.log"; }

    fs::path m_project;
    CEquipDriver m_driver;
};

TEST_F(TraceLog, LinesAppendInBothModes) {
    fs::create_directories(m_project / "BINR");
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // driver opens the file. It has to survive at the front, which proves appending.
    std::ofstream(LogFile(), std::ios::binary) << "earlier line\r\n";
    // count is what TraceComm is told and may differ from bytes.size(); rest is the text expected
    // after the stamp. In ASCII mode the data ends at the first zero byte, so 41 42 00 43 with
    // count 4 gives AB, while HEX mode prints zeros as 00. A count of 0 or -3 leaves the heading
    // alone.
    struct Case {
        int32_t hex;
        int32_t send;
        std::vector<uint8_t> bytes;
        int32_t count;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {1, 1, {0xEA, 0x05, 0xA1, 0x16}, 4, "HEX Format  Send Command : EA 05 A1 16"},
        {1, 0, {0x00, 0x80, 0xFF}, 3, "HEX Format  Receive Data : 00 80 FF"},
        {1, 0, {0xEA}, 0, "HEX Format  Receive Data :"},
        {1, 1, {0xEA}, -3, "HEX Format  Send Command :"},
        {0, 0, {0x41, 0x42, 0x00, 0x43}, 4, "ASCII Format  Receive Data :AB"},
        {0, 1, {0xEA, 0x00, 0x05, 0x16}, 4, "ASCII Format  Send Command :\xEA"},
        // Stale bytes past the count never reach the file.
        {0, 0, {0x41, 0x42, 0x43, 0x44}, 2, "ASCII Format  Receive Data :AB"},
        {0, 0, {0x41}, 0, "ASCII Format  Receive Data :"},
    };
    std::string expected = "earlier line\r\n";
    std::vector<std::string> before, after;
    for (const Case& c : cases) {
        m_driver.m_bHexLog = c.hex;
        // The clock may pass into the next second during the call, so a stamp taken before and one
        // taken after are both accepted.
        before.push_back(Stamp(std::time(nullptr)));
        m_driver.TraceComm(c.bytes.data(), c.count, c.send);
        after.push_back(Stamp(std::time(nullptr)));
        expected += "[....-..-.. ..:..:..]" + c.rest + "\r\n";
    }
    const std::string text = ReadAll(LogFile());
    // This stops the test at once, because the offsets below are worked out from the expected
    // lengths and would cut at wrong places in a text of another size.
    ASSERT_EQ(text.size(), expected.size()) << text;
    // Each line's stamp is the time of its call; the rest is exact.
    size_t at = std::string("earlier line\r\n").size();
    std::string masked = text;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string stamp = text.substr(at, 21);
        EXPECT_TRUE(stamp == before[i] || stamp == after[i]) << stamp;
        masked.replace(at, 21, "[....-..-.. ..:..:..]");
        // Stamp, text and CR LF make up a line. The first one starts at 14 and its rest has 38
        // characters, so the second starts at 14 + 21 + 38 + 2 = 75.
        at += 21 + cases[i].rest.size() + 2;
    }
    EXPECT_EQ(masked, expected);
}

TEST_F(TraceLog, MissingDirectoryDropsTheLineAndCreatesNothing) {
    const uint8_t frame[] = {0xEA, 0x16};
    m_driver.TraceComm(frame, 2, 1);
    EXPECT_FALSE(fs::exists(m_project / "BINR"));
    EXPECT_TRUE(fs::is_empty(m_project));
}

} // namespace

namespace {

// A site that leaves the trace on keeps at most two files of about the set
// size: the current one and the one before it.
TEST_F(TraceLog, MaxSizeStartsANewFileAndKeepsTheFullOneBeside) {
    fs::create_directories(m_project / "BINR");
    const fs::path older = m_project / "BINR" / "DebugComNN.log.1";
    std::ofstream(older, std::ios::binary) << "from an earlier generation\r\n";
    m_driver.m_nTraceMaxKB = 1;
    m_driver.m_bHexLog = 1;
    // With the stamp, the 26 characters of heading and CR LF a line takes 229 bytes, so four lines
    // (916) fit into 1024 and a fifth does not.
    const std::vector<uint8_t> frame(60, 0xEA); // 180 characters of data a line
    for (int i = 0; i < 12; ++i)
        m_driver.TraceComm(frame.data(), static_cast<int32_t>(frame.size()), 1);
    const uintmax_t current = fs::file_size(LogFile()), kept = fs::file_size(older);
    EXPECT_LE(current, 1024u);
    EXPECT_LE(kept, 1024u);
    // The bound is 764 bytes, more than three lines (687), so the kept file must hold four.
    EXPECT_GT(kept, 1024u - 260u) << "the kept file is a full one";
    EXPECT_EQ(ReadAll(older).find("earlier generation"), std::string::npos)
        << "the older generation is replaced";
    // Every line is whole in one file or the other.
    const std::string all = ReadAll(older) + ReadAll(LogFile());
    size_t lines = 0;
    for (size_t at = all.find("Send Command :"); at != std::string::npos;
         at = all.find("Send Command :", at + 1))
        ++lines;
    EXPECT_LE(lines, 12u);
    // Four lines in the kept file and at least one in the current file make five.
    EXPECT_GE(lines, 5u);
    EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
}

TEST_F(TraceLog, WithoutMaxSizeTheFileOnlyGrows) {
    fs::create_directories(m_project / "BINR");
    const std::vector<uint8_t> frame(60, 0xEA);
    // m_nTraceMaxKB stays at its default here; the data alone comes to 2160 bytes, well past the
    // 1024 at which the test above changes files.
    m_driver.m_bHexLog = 1;
    for (int i = 0; i < 12; ++i)
        m_driver.TraceComm(frame.data(), static_cast<int32_t>(frame.size()), 1);
    EXPECT_GT(fs::file_size(LogFile()), 12u * 180u);
    EXPECT_FALSE(fs::exists(m_project / "BINR" / "DebugComNN.log.1"));
}

} // namespace

// A batch of profile reads answers from one reading of the file.
#include "driver/profile.h"
#include "serial/port_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

class ProfileBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("MODULE_INI")) m_old = old;
        char name[] = "/tmp/zorwex-profile-batch-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = name;
        setenv("MODULE_INI", m_path.c_str(), 1);
    }
    void TearDown() override {
        if (m_old)
            setenv("MODULE_INI", m_old->c_str(), 1);
        else
            unsetenv("MODULE_INI");
        std::remove(m_path.c_str());
    }
    void Write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }

    std::string m_path;
    std::optional<std::string> m_old;
};

TEST_F(ProfileBatch, ReadsTheFileOnceForItsWholeLife) {
    Write("[PORTS]\nCOM1=/dev/first\n");
    {
        const ProfileReadBatch outer;
        Write("[PORTS]\nCOM1=/dev/second\n");
        EXPECT_EQ(DevicePathForPort("COM1"), "/dev/first");
        {
            const ProfileReadBatch inner; // the outer one's reading stands
            EXPECT_EQ(ProfileString("ports", "com1", "-"), "/dev/first");
        }
        EXPECT_EQ(ProfileString("PORTS", "COM1", "-"), "/dev/first");
        EXPECT_EQ(ProfileInt("PORTS", "missing", 5), 5);
    }
    // Outside a batch every lookup reads the file as it is now.
    EXPECT_EQ(DevicePathForPort("COM1"), "/dev/second");
}

} // namespace

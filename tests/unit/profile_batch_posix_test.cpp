// A batch of profile reads answers from one reading of the file.
#include "port_path.h"
#include "profile.h"

#include "tests/support/module_ini_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using ProfileBatch = TempModuleIni;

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

// The context's settings from the system's Module.ini (the Windows directory).
#include "equip_driver.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(ModuleIniWin32, SwitchesAndCredentialComeFromTheSystemProfile) {
    char dir[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(dir, MAX_PATH), 0u);
    const std::string ini = std::string(dir) + "\\Module.ini";
    // The test writes to the real Windows directory, so it stops here, before touching anything,
    // when the machine already has such a file.
    if (GetFileAttributesA(ini.c_str()) != INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << ini << " exists; it is not ours to overwrite";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the driver is built.
    std::ofstream(ini, std::ios::binary)
        << "[logfile]\r\nhadlog=1\r\n[ZORWEX DATABASE]\r\nCredential=PWD=w;UID=v;\r\n";
    {
        CEquipDriver driver;
        EXPECT_EQ(driver.m_bHadLog, 1);
        EXPECT_EQ(driver.m_bHexLog, 0);
        EXPECT_EQ(driver.m_strSoftwarePassword, "PWD=w;UID=v;");
    }
    // Removed before the second driver is built, which must then find no settings and take the
    // defaults.
    DeleteFileA(ini.c_str());
    CEquipDriver without;
    EXPECT_EQ(without.m_bHadLog, 0);
    EXPECT_EQ(without.m_strSoftwarePassword, CEquipDriver::DefaultCredential());
}

} // namespace

// The context's settings from the profile file that MODULE_INI names.
#include "equip_driver.h"
#include "port_path.h"

#include "tests/support/module_ini_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using ModuleIni = TempModuleIni;

TEST_F(ModuleIni, SwitchesAreReadAtConstruction) {
    struct Case {
        const char* ini;
        int32_t hadLog;
        int32_t hexLog;
    };
    const Case cases[] = {
        {"[LOGFILE]\nHadLog=1\n", 1, 0},
        {"[logfile]\r\n hexlog = 2 \r\nHADLOG=0x10\r\n", 16, 2},
        {"[OTHER]\nHadLog=1\nHexLog=1\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        Write(c.ini);
        CEquipDriver driver;
        EXPECT_EQ(driver.m_bHadLog, c.hadLog) << c.ini;
        EXPECT_EQ(driver.m_bHexLog, c.hexLog) << c.ini;
    }
    std::remove(m_path.c_str());
    CEquipDriver noFile;
    EXPECT_EQ(noFile.m_bHadLog, 0);
    EXPECT_EQ(noFile.m_bHexLog, 0);
    EXPECT_EQ(noFile.m_strSoftwarePassword, CEquipDriver::DefaultCredential());
}

TEST_F(ModuleIni, TraceSizeAndExchangeSectionsAreReadAtConstruction) {
    Write("[LOGFILE]\nHadLog=1\nMaxSizeKB=64 ; KB\n[EXCHANGE]\nPacing=50\n"
          "[EXCHANGE /dev/ttyUSB1]\nPacing=10\nFrameEnd=length\n");
    CEquipDriver driver;
    EXPECT_EQ(driver.m_nTraceMaxKB, 64u);
    // The common section now, a port's own at its first use.
    Write("");
    EXPECT_EQ(driver.ExchangeFor("COM1").line.pacingMs, 50u);
    Write("[EXCHANGE /dev/ttyUSB1]\nPacing=10\nFrameEnd=length\n");
    const ExchangeSettings& own = driver.ExchangeFor("/dev/ttyUSB1");
    EXPECT_EQ(own.line.pacingMs, 10u);
    EXPECT_TRUE(own.frameEndByLength);
    EXPECT_TRUE(own.strictLength);
    Write("");
    EXPECT_EQ(driver.ExchangeFor("/dev/ttyUSB1").line.pacingMs, 10u)
        << "kept for the library's life";

    Write("[LOGFILE]\nMaxSizeKB=lots\n");
    EXPECT_EQ(CEquipDriver().m_nTraceMaxKB, 0u);
}

TEST_F(ModuleIni, CredentialSettingOverridesTheBuildDefault) {
    Write("[Database]\nCredential=PWD=s3cret;UID=ops;\n");
    CEquipDriver driver;
    EXPECT_EQ(driver.m_strSoftwarePassword, "PWD=s3cret;UID=ops;");
    driver.m_strSoftwarePassword = "from the host";
    driver.ParseProjectInfo(nullptr);
    EXPECT_EQ(driver.m_strSoftwarePassword, "PWD=s3cret;UID=ops;") << "the fallback restores it";
    EXPECT_EQ(CEquipDriver::DefaultCredential(), "PWD=QMT529047;UID=Admin;");
}

TEST_F(ModuleIni, PortNamesMapToDevicePaths) {
    struct Case {
        const char* port;
        const char* mapped;
        const char* expected;
    };
    const Case cases[] = {
        {"COM1", "", "/dev/ttyS0"},
        {"com12", "", "/dev/ttyS11"},
        {"COM0", "", "/dev/COM0"},
        {"COMx", "", "/dev/COMx"},
        {"ttyUSB0", "", "/dev/ttyUSB0"},
        {"/tmp/line", "", "/tmp/line"},
        {"COM1", "/dev/ttyUSB3", "/dev/ttyUSB3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevicePathForPort(c.port, c.mapped), c.expected) << c.port;
    Write("[Ports]\ncom2=/dev/ttyACM0\n");
    EXPECT_EQ(DevicePathForPort("COM2"), "/dev/ttyACM0");
    EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2");
}

} // namespace

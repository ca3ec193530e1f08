// The context's settings from the profile file that MODULE_INI names.
#include "equip_driver.h"
#include "port_path.h"

#include "tests/fixtures/equip_db.h"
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
    // Section and key names match without case and with blanks around them, and 0x10 is read as
    // hexadecimal, giving 16. A key in another section, or in no section at all, leaves the switch
    // at 0.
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
    // With the file gone the constructor must still succeed, with both switches at 0 and the
    // built-in credential.
    std::remove(m_path.c_str());
    CEquipDriver noFile;
    EXPECT_EQ(noFile.m_bHadLog, 0);
    EXPECT_EQ(noFile.m_bHexLog, 0);
    EXPECT_EQ(noFile.m_strSoftwarePassword, CEquipDriver::DefaultCredential());
}

TEST_F(ModuleIni, TraceSizeAndExchangeSectionsAreReadAtConstruction) {
    // The text after the number in "64 ; KB" does not disturb the reading: 64 is expected.
    Write("[LOGFILE]\nHadLog=1\n[ZORWEX LOGFILE]\nMaxSizeKB=64 ; KB\n[ZORWEX EXCHANGE]\nPacing=50\n"
          "[ZORWEX EXCHANGE /dev/ttyUSB1]\nPacing=10\nFrameEnd=length\n");
    CEquipDriver driver;
    EXPECT_EQ(driver.m_nTraceMaxKB, 64u);
    // The common section now, a port's own at its first use.
    Write("");
    // The file is empty by now, so the 50 can only come from what the constructor read.
    EXPECT_EQ(driver.ExchangeFor("COM1").line.pacingMs, 50u);
    Write("[ZORWEX EXCHANGE /dev/ttyUSB1]\nPacing=10\nFrameEnd=length\n");
    const ExchangeSettings& own = driver.ExchangeFor("/dev/ttyUSB1");
    EXPECT_EQ(own.line.pacingMs, 10u);
    EXPECT_TRUE(own.frameEndByLength);
    EXPECT_TRUE(own.strictLength);
    // Emptied again after the port's first use: a second reading would lose the 10, so the
    // settings must have been kept.
    Write("");
    EXPECT_EQ(driver.ExchangeFor("/dev/ttyUSB1").line.pacingMs, 10u)
        << "kept for the library's life";

    // A size without digits reads as 0.
    Write("[ZORWEX LOGFILE]\nMaxSizeKB=lots\n");
    EXPECT_EQ(CEquipDriver().m_nTraceMaxKB, 0u);
}

// Counts overlapping matches too, as the search resumes one character after the last hit: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The sections' first names, before they carried the driver's: still read,
// beaten key by key by the driver's own names, and each reported once.
TEST_F(ModuleIni, EarlierSectionNamesAreReadAndReportedOnce) {
    const std::string log = m_path + ".log";
    // Sends the reports to a file of the test's own, so that their lines can be counted at the
    // end.
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    const std::string earlier = "[LOGFILE]\nMaxSizeKB=64\n[EXCHANGE]\nPacing=50\nAttempts=2\n"
                                "[EXCHANGE /dev/alias1]\nPacing=10\n"
                                "[DATABASE]\nCredential=PWD=old;\n[PORTS]\nCOM7=/dev/old7\n";
    // Each run builds a new driver from the same text. The settings must be read both times, while
    // the counts below still allow one report each, so "once" holds across drivers and not just
    // within one.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Write(earlier);
        CEquipDriver driver;
        EXPECT_EQ(driver.m_nTraceMaxKB, 64u);
        EXPECT_EQ(driver.m_strSoftwarePassword, "PWD=old;");
        EXPECT_EQ(driver.ExchangeFor("COM1").line.pacingMs, 50u);
        EXPECT_EQ(driver.ExchangeFor("/dev/alias1").line.pacingMs, 10u);
        // The port's own section sets only Pacing; the 2 attempts come from the common section.
        EXPECT_EQ(driver.ExchangeFor("/dev/alias1").attempts, 2);
        EXPECT_EQ(DevicePathForPort("COM7"), "/dev/old7");
    }
    // Both names: the driver's wins where it sets a key, even to nothing.
    Write("[ZORWEX LOGFILE]\nMaxSizeKB=8\n[zorwex exchange]\nPacing=20\n"
          "[ZORWEX EXCHANGE /dev/alias1]\nAttempts=3\n[ZORWEX DATABASE]\nCredential=\n"
          "[ZORWEX PORTS]\nCOM7=\n" +
          earlier);
    {
        // The earlier text is still appended to the file, so each key now has up to two sources.
        // MaxSizeKB is 8 rather than 64, and the empty Credential beats PWD=old.
        CEquipDriver driver;
        EXPECT_EQ(driver.m_nTraceMaxKB, 8u);
        EXPECT_EQ(driver.m_strSoftwarePassword, "");
        const ExchangeSettings& common = driver.ExchangeFor("COM1");
        EXPECT_EQ(common.line.pacingMs, 20u);
        EXPECT_EQ(common.attempts, 2) << "a key that only the earlier name sets";
        const ExchangeSettings& own = driver.ExchangeFor("/dev/alias1");
        // The port's section under its earlier name still beats the common section under the new
        // one: 10, not 20. The 3 attempts come from the port's new section.
        EXPECT_EQ(own.line.pacingMs, 10u);
        EXPECT_EQ(own.attempts, 3);
        // The empty COM7 entry hides /dev/old7 and maps to nothing, so the port falls back to its
        // number less one: COM7 becomes /dev/ttyS6.
        EXPECT_EQ(DevicePathForPort("COM7"), "/dev/ttyS6");
    }
    unsetenv("ZORWEX_SYSTEM_LOG");
    const std::string lines = fixture::ReadFile(log);
    std::remove(log.c_str());
    const struct {
        const char* earlier;
        const char* name;
    } reported[] = {{"[LOGFILE] MaxSizeKB", "[ZORWEX LOGFILE]"},
                    {"[EXCHANGE] Pacing", "[ZORWEX EXCHANGE]"},
                    {"[EXCHANGE /dev/alias1] Pacing", "[ZORWEX EXCHANGE /dev/alias1]"},
                    {"[DATABASE] Credential", "[ZORWEX DATABASE]"},
                    {"[PORTS] COM7", "[ZORWEX PORTS]"}};
    for (const auto& r : reported) {
        EXPECT_EQ(Count(lines, std::string("Module.ini ") + r.earlier +
                                   " is read from an earlier "
                                   "place"),
                  1u)
            << r.earlier << "\n"
            << lines;
        EXPECT_EQ(Count(lines, std::string("belong in ") + r.name + ","), 1u) << r.name;
    }
    // The earlier text sets six keys in five sections, yet five lines are expected: Attempts gets
    // none of its own beside Pacing from the same section.
    EXPECT_EQ(Count(lines, "\n"), 5u) << lines;
    EXPECT_EQ(lines.find("PWD=old"), std::string::npos) << "the credential is never logged";
}

TEST_F(ModuleIni, CredentialSettingOverridesTheBuildDefault) {
    // The value runs from the first equals sign to the end of the line, so the further equals
    // signs and semicolons belong to it.
    Write("[Zorwex Database]\nCredential=PWD=s3cret;UID=ops;\n");
    CEquipDriver driver;
    EXPECT_EQ(driver.m_strSoftwarePassword, "PWD=s3cret;UID=ops;");
    // A null project text takes the fallback path, which must put the configured credential back
    // over the host's value.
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
    // COMn becomes ttyS(n-1) without regard to case, so com12 gives ttyS11. COM0 has no
    // predecessor and COMx no number, so both are taken as plain names under /dev. A path that
    // starts with a slash stays as it is, and a mapping that is not empty wins over the rule.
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
    // Without a second argument the mapping comes from the profile: com2 answers for COM2, while
    // COM3 has no entry and follows the numbering rule.
    Write("[zorwex Ports]\ncom2=/dev/ttyACM0\n");
    EXPECT_EQ(DevicePathForPort("COM2"), "/dev/ttyACM0");
    EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2");
}

} // namespace

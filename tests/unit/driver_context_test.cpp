// The driver context's project information and the profile-file reading.
#include "equip_driver.h"
#include "gbk_text.h"
#include "module_paths.h"
#include "profile_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The fallback's answer worked out independently: the host executable's
// directory, upper-cased where paths ignore case.
std::string ExpectedFallbackPath() {
    std::string path = HostExecutablePath(128);
    const size_t sep = path.rfind(kPathSeparator);
    // A path without a separator is kept whole, the same answer that the "app.exe" row expects of
    // ExecutableDirectory.
    if (sep != std::string::npos) path.erase(sep);
    // The backslash stands for a system whose paths ignore case. The cast to unsigned char is
    // needed because toupper is undefined for negative values, which bytes from 0x80 up have where
    // char is signed.
    if (kPathSeparator == '\\')
        for (char& c : path)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

TEST(ProjectInfo, KeyedTextsGiveTheirValuesAsTheyStand) {
    struct Case {
        const char* text;
        const char* path;
        const char* credential; // nullptr: the configured default stays
    };
    // A value runs to the next bar or to the end of the text and keeps its blanks, as in " D:\\P
    // ". A password key with nothing after it sets an empty password, whereas a missing key leaves
    // the configured one. Fields without a known key are passed over.
    const Case cases[] = {
        {"工程名:演示|工程路径:D:\\Proj|", "D:\\Proj", nullptr},
        {"管理站|工程名:演示|工程路径:d:\\proj|软件路径:x|软件密码:PWD=a;UID=b;", "d:\\proj",
         "PWD=a;UID=b;"},
        {"工程名:演示|工程路径: D:\\P |软件密码:|", " D:\\P ", ""},
        // A GBK character whose trail byte is "|" belongs to the value.
        {"工程名:a|工程路径:D:\\\x81\x7C\xCE\xC4|软件密码:k|", "D:\\\x81\x7C\xCE\xC4", "k"},
        // The project name may come anywhere, even after the keys it enables.
        {"工程路径:E:\\Q|工程名:a", "E:\\Q", nullptr},
    };
    // A new driver for each row, because a path once taken makes later texts count for nothing.
    for (const Case& c : cases) {
        CEquipDriver driver;
        driver.ParseProjectInfo(c.text);
        EXPECT_EQ(driver.m_strProjectPath, c.path) << c.text;
        EXPECT_EQ(driver.m_strSoftwarePassword,
                  c.credential ? c.credential : driver.m_strConfiguredCredential)
            << c.text;
    }
}

TEST(ProjectInfo, PathIsTakenOnceButAnEmptyPathParsesAgain) {
    CEquipDriver driver;
    // Sets the password but no path, so the path stays empty and the next call parses again.
    driver.ParseProjectInfo("工程名:a|软件密码:first|");
    EXPECT_EQ(driver.m_strProjectPath, "");
    EXPECT_EQ(driver.m_strSoftwarePassword, "first");
    driver.ParseProjectInfo("工程名:a|工程路径:|");
    EXPECT_EQ(driver.m_strProjectPath, "");
    driver.ParseProjectInfo("工程名:a|工程路径:D:\\One|软件密码:second|");
    EXPECT_EQ(driver.m_strProjectPath, "D:\\One");
    EXPECT_EQ(driver.m_strSoftwarePassword, "second");
    // The path is set by now, so the whole text is ignored, its password as well as its path.
    driver.ParseProjectInfo("工程名:b|工程路径:D:\\Two|软件密码:third|");
    EXPECT_EQ(driver.m_strProjectPath, "D:\\One");
    EXPECT_EQ(driver.m_strSoftwarePassword, "second");
}

TEST(ProjectInfo, WithoutProjectNameTheHostDirectoryIsTaken) {
    // A text without the project name, an empty text and a null pointer all take the fallback,
    // even though the first one holds a path. The cast gives the list a single element type, which
    // a bare nullptr would not.
    for (const char* text : {"工程路径:D:\\Proj|", "", static_cast<const char*>(nullptr)}) {
        CEquipDriver driver;
        // Changed beforehand, so that the check below shows the fallback restoring the configured
        // credential and not merely leaving it alone.
        driver.m_strSoftwarePassword = "changed";
        driver.ParseProjectInfo(text);
        EXPECT_EQ(driver.m_strProjectPath, ExpectedFallbackPath()) << (text ? text : "(null)");
        EXPECT_EQ(driver.m_strSoftwarePassword, driver.m_strConfiguredCredential);
    }
}

TEST(ProjectInfo, ExecutableDirectoryKeepsGbkCharactersWhole) {
    struct Case {
        const char* path;
        char separator;
        bool upper;
        const char* expected;
    };
    // Without a separator the whole name stays and is still upper-cased: APP.EXE. In the third row
    // the last real separator is the one after dir, so the result is C:\DIR; its literal is split
    // because the b would otherwise be read as part of the hex escape. In the fourth, 0x61 must
    // not turn into 0x41, which would make another character.
    const Case cases[] = {
        {"c:\\host\\bin\\app.exe", '\\', true, "C:\\HOST\\BIN"},
        {"app.exe", '\\', true, "APP.EXE"},
        // A trail byte "\" is no separator; a trail byte "a" is no letter.
        {"c:\\dir\\\x95\x5C"
         "b.exe",
         '\\', true, "C:\\DIR"},
        {"c:\\\x81\x61\\x.exe", '\\', true, "C:\\\x81\x61"},
        {"/opt/Host/bin/app", '/', false, "/opt/Host/bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExecutableDirectory(c.path, c.separator, c.upper), c.expected) << c.path;
}

TEST(DriverName, FollowsTheModulesOwnFileName) {
    // Linked statically, the driver's module is this test program.
    EXPECT_EQ(CEquipDriver().m_strDrvName, "ZORWEX_UNIT_TESTS.DLL");
}

TEST(DriverName, ReadsThePathAsGbkText) {
    // Only the last extension is replaced, so a.b.so gives A.B.DLL, and a name without one gets
    // .DLL added. Either kind of slash ends the directory part.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Host\\drivers\\zorwex.dll", "ZORWEX.DLL"},
        {"/usr/lib/zorwex/ZORWEX.so", "ZORWEX.DLL"},
        {"a.b.so", "A.B.DLL"},
        {"plain", "PLAIN.DLL"},
        {"C:\\驱动\\驱动乤.dll", "驱动乤.DLL"}, // 乤's trail byte is 'a'
        {"C:\\驱动\\驱动嘰.dll", "驱动嘰.DLL"}, // 嘰's trail byte is the backslash
        {"C:\\目录嘰\\x.dll", "X.DLL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverNameFromPath(c.path), c.name) << c.path;
}

TEST(ProfileText, SectionsAndKeysMatchWithoutCase) {
    // Two sections share a name apart from case and blanks. HexLog stands only in the second,
    // which is why its lookup below must fail.
    const std::string ini = "; comment\r\n"
                            "[Other]\r\n"
                            "HadLog=7\r\n"
                            "[ logfile ]\r\n"
                            "  hadlog =  1  \r\n"
                            "Quoted=\"a b\"\r\n"
                            "Empty=\r\n"
                            "[LOGFILE]\r\n"
                            "HexLog=1\r\n";
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"LOGFILE", "HadLog", true, "1"},
        {"LogFile", "QUOTED", true, "a b"},
        {"LOGFILE", "Empty", true, ""},
        {"other", "hadlog", true, "7"},
        // Only the first section of a name is read, as on Windows.
        {"LOGFILE", "HexLog", false, ""},
        {"Missing", "HadLog", false, ""},
    };
    for (const Case& c : cases) {
        // A starting value that no row expects, so the Empty row passes only if the lookup really
        // writes an empty string.
        std::string value = "untouched";
        EXPECT_EQ(FindProfileValue(ini, c.section, c.key, value), c.found) << c.key;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.key;
        }
    }
}

TEST(ProfileText, IntegersReadLikeTheWindowsProfileFunction) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // The default of 42 is for empty text only; text without digits, such as "on", gives 0.
    // Reading stops at the first character that does not fit, and large numbers wrap at 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1.
    const Case cases[] = {{"1", 1},     {" 12", 12},   {"+3", 3}, {"-1", -1}, {"0x1F", 31},
                          {"0b101", 5}, {"7 days", 7}, {"on", 0}, {"", 42},   {"4294967297", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ProfileValueToInt(c.text, 42), c.expected) << '"' << c.text << '"';
}

// The values that read as 0 without holding a digit are the ones the user
// is told of.
TEST(ProfileText, ANumberIsTextWithDigitsWhereTheReadingLooks) {
    // What counts is a digit where the reading starts, after blanks, a sign or a base prefix. "1 ;
    // note" passes while "x1" and "; 1" do not, as their digit comes too late. A bare "0x" still
    // counts, but "0xZ" does not.
    const char* const numbers[] = {"1", " 12", "-3", "0x1F", "0b1", "7 days", "1 ; note", "0x"};
    const char* const others[] = {"yes", "on", "", " ", "-", "0xZ", "x1", "; 1"};
    for (const char* t : numbers)
        EXPECT_TRUE(ProfileValueIsNumber(t)) << '"' << t << '"';
    for (const char* t : others)
        EXPECT_FALSE(ProfileValueIsNumber(t)) << '"' << t << '"';
}

TEST(ProfileText, EveryEntryIsListedAsALookupFindsIt) {
    // The semicolon makes [Gone] a comment and not a section, so NoValue still belongs to Other. A
    // line without an equals sign is listed with an empty value.
    const std::string ini = "[LOGFILE]\r\nHadLog=1\r\n hadlog = 2\r\n[Other]\r\nK=\"v\"\r\n"
                            ";[Gone]\r\nNoValue\r\n[logfile]\r\nHexLog=1\r\n";
    const std::vector<ProfileEntry> entries = ListProfileEntries(ini);
    // The repeated key and the second [LOGFILE] are what no lookup finds.
    ASSERT_EQ(entries.size(), 3u);
    // Joined with bars, so that one comparison covers section, key and value and a failure shows
    // all three.
    EXPECT_EQ(entries[0].section + "|" + entries[0].key + "|" + entries[0].value,
              "LOGFILE|HadLog|1");
    EXPECT_EQ(entries[1].section + "|" + entries[1].key + "|" + entries[1].value, "Other|K|v");
    EXPECT_EQ(entries[2].section + "|" + entries[2].key + "|" + entries[2].value, "Other|NoValue|");
}

} // namespace
